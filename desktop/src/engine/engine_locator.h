#pragma once
// The engine program ships next to noltbox: the folder of the running executable, joined with
// the engine's name (and the platform's executable suffix, none on Linux).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace noltbox {

std::expected<std::filesystem::path, std::string> own_executable_path();

// `executable`'s folder joined with `engine_name`; an error when it has no folder.
std::expected<std::filesystem::path, std::string>
engine_beside(const std::filesystem::path& executable, std::string_view engine_name);

} // namespace noltbox
