#include "host/displays/platform_support.h"

#include "platform/os_facts.h"

namespace nolt {

std::string platform_support_problem(PlatformServices& services, bool skip_driver_test) {
    if (!capture_supported())
        return std::string(capture_missing_text);
    if (!skip_driver_test && !services.virtual_displays->driver_usable())
        return std::string(driver_missing_text);
    return "";
}

} // namespace nolt
