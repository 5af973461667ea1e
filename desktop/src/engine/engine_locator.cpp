/*
 * Finds the engine program by reading the running executable's path from /proc/self/exe and
 * replacing its file name with the engine's name.
 */
#include "engine/engine_locator.h"

#include "process/os_error.h"

#include <cerrno>
#include <system_error>

namespace noltbox {

std::expected<std::filesystem::path, std::string> own_executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected(os_error_text(error.value()));
    return path;
}

std::expected<std::filesystem::path, std::string>
engine_beside(const std::filesystem::path& executable, std::string_view engine_name) {
    // A bare name such as "noltbox" has no folder. "/opt/app/noltbox" with "nolt-engine" gives
    // "/opt/app/nolt-engine".
    if (!executable.has_parent_path() || executable.parent_path().empty())
        return std::unexpected("the program " + executable.string() + " has no parent folder");
    return executable.parent_path() / std::string(engine_name);
}

} // namespace noltbox
