#pragma once
// The two rules for the JSON files of the state directory: how they are saved, and what
// happens to one that cannot be loaded.

#include <filesystem>
#include <string>
#include <string_view>

namespace nolt::state {

// Writes `text` over `target` through the temporary file named like the target with the
// extension "tmp". Failures are logged as "failed to save {target}: {error}", never returned:
// the caller's records in memory stay the truth.
void save_json_file(const std::filesystem::path& target, std::string_view text);

// A file that exists but cannot be read or parsed is renamed to "{name}.corrupt" (replacing an
// older one), so that the next save cannot destroy what the user might still recover; the
// move is logged as an error.
void set_aside_unloadable(const std::filesystem::path& path, std::string_view reason);

} // namespace nolt::state
