#pragma once
// Reading and durably writing the files of the state directory. Errors are the system's error
// text (strerror), as the log lines and start failures show them.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace nolt::state {

struct ReadFailure {
    bool missing = false; // the file does not exist (not an error worth reporting)
    std::string message;
};

std::expected<std::string, ReadFailure> read_whole_file(const std::filesystem::path& path);

// Creates missing parents with the default mode and `folder` itself private to the user
// (0700); an existing folder is left as it is.
std::expected<void, std::string> create_private_directory(const std::filesystem::path& folder);

// Writes `bytes` to `temporary` (created anew with `mode`), flushes it to disk, renames it over
// `target` and flushes the folder, so a crash leaves either the old or the new file whole.
// On failure the temporary file may stay behind.
std::expected<void, std::string> write_file_durably(const std::filesystem::path& target,
                                                    const std::filesystem::path& temporary,
                                                    std::span<const char> bytes, mode_t mode);

} // namespace nolt::state
