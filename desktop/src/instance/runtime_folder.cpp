/*
 * Finds or creates the user's private runtime folder and checks it before use. The folder is under
 * XDG_RUNTIME_DIR when that holds an absolute path, else under /tmp with the user id appended to
 * the name. ensure_private_folder looks at it with lstat, so a symbolic link is never followed,
 * and tightens its mode when group or others have any access.
 */
#include "instance/runtime_folder.h"

#include "process/os_error.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace noltbox {

namespace {

// Creates the folder (0700) when missing; accepts it only as a real folder of ours that no one
// else can enter.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder) {
    // EEXIST is not an error: an existing folder goes through the same checks as a new one.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected("cannot create " + folder.string() + ": " + os_error_text(errno));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return std::unexpected("cannot read " + folder.string() + ": " + os_error_text(errno));
    // lstat reports a link as a link, so a symlink at the path fails S_ISDIR here.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return std::unexpected(folder.string() + " is not a folder of this user");
    if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return std::unexpected("cannot protect " + folder.string() + ": " + os_error_text(errno));
    return {};
}

} // namespace

std::expected<std::filesystem::path, std::string>
private_runtime_folder(const EnvironmentLookup& getenv, std::string_view name) {
    std::filesystem::path folder;
    // A relative or empty value counts as unset.
    if (const char* runtime = getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        folder = std::filesystem::path(runtime) / std::string(name);
    else
        folder =
            std::filesystem::path("/tmp") / (std::string(name) + "-" + std::to_string(::getuid()));
    if (auto ready = ensure_private_folder(folder); !ready)
        return std::unexpected(ready.error());
    return folder;
}

} // namespace noltbox
