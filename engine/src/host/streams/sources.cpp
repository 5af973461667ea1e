/*
 * Chooses how a stream gets its pictures. A test display gets the test pattern made from its
 * serial, and any other display a capture source whose monitor resolver depends on the source
 * type. Only a factory is returned; the stream thread makes the source from it later.
 */
#include "host/streams/sources.h"

#include "display/capture/capture_source.h"
#include "display/capture/monitor_resolvers.h"
#include "host/displays/platform_support.h"
#include "platform/os_facts.h"
#include "video/pixels/test_pattern_source.h"

namespace nolt {

std::expected<SourceFactory, HostError>
stream_source_factory(PlatformServices& services, const StoredDisplay& display, Clock& clock) {
    if (display.source_type == SourceType::test)
        return make_test_source(display.serial, clock);
    return capture_source_factory(services, display, clock);
}

std::expected<SourceFactory, HostError> capture_source_factory(PlatformServices& services,
                                                               const StoredDisplay& display,
                                                               Clock& clock,
                                                               CaptureDeviceFactory make_device) {
    // Capture support is checked again here, directly against the platform rather than through a
    // StreamEnvironment.
    if (!capture_supported())
        return std::unexpected(HostError::unsupported(platform_support_problem(services, true)));
    MonitorResolver resolver;
    MonitorPending pending;
    if (display.source_type == SourceType::existing) {
        resolver = primary_monitor_resolver(services.display.configuration);
    } else {
        // The lambdas copy the shared_ptr to the table, so the table stays alive as long as the
        // resolver and the pending check do.
        std::shared_ptr<VirtualDisplays> table = services.virtual_displays;
        resolver = display_monitor_resolver(
            display.display_id, [table] { return table->display_list_snapshot(); },
            services.display.configuration);
        // A mode change makes the monitor anew; the stream lives through it.
        pending = [table, id = display.display_id] {
            return table->is_virtual_display_resetting(id);
        };
    }
    return make_capture_source_factory(std::move(resolver), std::move(make_device), clock,
                                       std::move(pending));
}

} // namespace nolt
