#pragma once
// What happens when the user closes the alignment markers.

#include "host/host.h"

#include <cstdint>
#include <memory>

namespace nolt {

// Runs on the marker thread without any engine lock held; takes the Host lock itself. Acts only
// while the markers of `generation` are still the ones shown: forgets their owner, closes them,
// and tells every ready session with MARKER_CLOSED.
void on_markers_closed(const std::weak_ptr<Host>& host, std::uint64_t generation);

} // namespace nolt
