/*
 * Formats an error number as the system's message followed by the number.
 */
#include "process/os_error.h"

#include <fmt/format.h>

#include <cstring>

namespace noltbox {

std::string os_error_text(int error) {
    return fmt::format("{} (os error {})", std::strerror(error), error);
}

} // namespace noltbox
