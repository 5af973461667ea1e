#pragma once
// The user's runtime folder, where the device sockets of this user live: XDG_RUNTIME_DIR, else
// a private folder of the user's under /tmp. Either must be the user's own and closed to
// everyone else, or nothing in it is trusted.

#include "platform/device_io.h"

#include <expected>
#include <filesystem>
#include <string>

namespace nolt {

std::filesystem::path user_runtime_dir();
// Checks that the folder exists, is no symbolic link, belongs to this user and grants nothing
// to group or others.
std::expected<void, std::string> check_private_dir(const std::filesystem::path& dir);
// The folder, created (mode 0700) when it is the fallback folder and missing; then checked.
std::expected<std::filesystem::path, std::string> ensure_user_runtime_dir();

// The socket that stands for the device interface of a class: "nolt-device-{guid}.sock".
std::filesystem::path device_socket_path(const std::filesystem::path& runtime_dir,
                                         const GuidParts& interface_class);

} // namespace nolt
