#pragma once
// The source type a headset's request names. Unlike the desktop bridge, which takes any other
// text as "virtual", a headset gets an error for a text it cannot mean.

#include "core/control.h"
#include "core/error.h"
#include "core/source_type.h"

#include <expected>

namespace nolt {

// Absent: virtual; exactly "virtual", "existing" or "test": that type; else
// bad_request "unknown sourceType {}".
std::expected<SourceType, HostError> control_source_type(const Control& control);

} // namespace nolt
