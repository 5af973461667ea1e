#pragma once
// The picture source of a stream, by the display's source type: the test pattern for a test
// display, screen capture for a mirror or a virtual display.

#include "core/error.h"
#include "core/records.h"
#include "host/state.h"
#include "platform/clock.h"
#include "platform/screen_capture.h"
#include "video/frame_source.h"

#include <expected>

namespace nolt {

// A factory the stream thread calls once to make its source.
std::expected<SourceFactory, HostError> stream_source_factory(PlatformServices& services,
                                                              const StoredDisplay& display,
                                                              Clock& clock = system_clock());

// The capture source of a captured display: a mirror follows the main monitor, a virtual
// display its own monitor. Host lock held; the source itself runs without it.
std::expected<SourceFactory, HostError>
capture_source_factory(PlatformServices& services, const StoredDisplay& display,
                       Clock& clock = system_clock(),
                       CaptureDeviceFactory make_device = system_capture_device_factory());

} // namespace nolt
