#pragma once
// The program's private runtime folder (mode 0700, owned by the user): under XDG_RUNTIME_DIR,
// or, where that is unset, "/tmp/{name}-{uid}". It holds the single-instance lock and socket
// and the tray icon file.

#include "config/languages.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace noltbox {

std::expected<std::filesystem::path, std::string>
private_runtime_folder(const EnvironmentLookup& getenv, std::string_view name);

} // namespace noltbox
