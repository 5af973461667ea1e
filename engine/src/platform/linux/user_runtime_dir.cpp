/*
 * Finds the user's runtime folder, creates the fallback one when it is missing, and checks that it
 * is private before any socket in it is used. ensure_user_runtime_dir creates first and checks
 * second. device_socket_path names a socket in that folder after an interface class GUID.
 */
#include "platform/linux/user_runtime_dir.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace nolt {

std::filesystem::path user_runtime_dir() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute XDG_RUNTIME_DIR is taken. An unset or relative value falls back to the
    // per-uid folder, for example /tmp/nolt-runtime-1000 for uid 1000.
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    return fmt::format("/tmp/nolt-runtime-{}", getuid());
}

std::expected<void, std::string> check_private_dir(const std::filesystem::path& dir) {
    struct stat info {};
    // lstat, not stat: a symbolic link in place of the folder is reported as not a folder instead
    // of being followed.
    if (lstat(dir.c_str(), &info) != 0)
        return std::unexpected(fmt::format("{}: {}", dir.string(), std::strerror(errno)));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(fmt::format("{} is not a folder", dir.string()));
    if (info.st_uid != getuid())
        return std::unexpected(fmt::format("{} belongs to user {}, not to this user ({})",
                                           dir.string(), info.st_uid, getuid()));
    // 077 covers every group and other permission bit, so mode 0700 passes and 0750 fails.
    if ((info.st_mode & 077) != 0)
        return std::unexpected(fmt::format("{} is open to other users (mode {:o})", dir.string(),
                                           info.st_mode & 0777));
    return {};
}

std::expected<std::filesystem::path, std::string> ensure_user_runtime_dir() {
    const std::filesystem::path dir = user_runtime_dir();
    // EEXIST is accepted, because mkdir never changes an existing folder's owner or mode; that is
    // why the privacy check always follows.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(
            fmt::format("cannot create {}: {}", dir.string(), std::strerror(errno)));
    if (auto checked = check_private_dir(dir); !checked)
        return std::unexpected(checked.error());
    return dir;
}

std::filesystem::path device_socket_path(const std::filesystem::path& runtime_dir,
                                         const GuidParts& c) {
    return runtime_dir /
           fmt::format(
               "nolt-device-{:08x}-{:04x}-{:04x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}"
               "{:02x}.sock",
               c.data1, c.data2, c.data3, c.data4[0], c.data4[1], c.data4[2], c.data4[3],
               c.data4[4], c.data4[5], c.data4[6], c.data4[7]);
}

} // namespace nolt
