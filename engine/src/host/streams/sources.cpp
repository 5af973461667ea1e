#include "host/streams/sources.h"

#include "video/pixels/test_pattern_source.h"

namespace nolt {

std::expected<SourceFactory, HostError> stream_source_factory(const StoredDisplay& display,
                                                              Clock& clock) {
    if (display.source_type == SourceType::test)
        return make_test_source(display.serial, clock);
    return capture_source_factory(display);
}

std::expected<SourceFactory, HostError> capture_source_factory(const StoredDisplay&) {
    // Screen capture has no backend in this build; capture_supported() says so too, so an
    // OPEN_STREAM for a captured display is refused before it gets here.
    return std::unexpected(HostError::unsupported("screen capture is not available in this build"));
}

} // namespace nolt
