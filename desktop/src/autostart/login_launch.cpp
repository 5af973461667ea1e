/*
 * Manages the autostart entry file behind LoginLaunch. enable creates the folder and writes the
 * entry atomically through a temporary file and a rename, disable unlinks the entry, and
 * is_enabled only checks that the file exists. autostart_folder chooses the folder from the
 * environment. Every failure comes back as text naming the path and the OS error.
 */
#include "autostart/login_launch.h"

#include "autostart/desktop_entry.h"
#include "core/unique_fd.h"
#include "process/os_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace noltbox {

namespace {

// Writes `text` to a temporary file, syncs it, renames it over `target` and syncs the folder.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target,
                                                       const std::string& text) {
    // The error number is passed in explicitly because the cleanup unlink may overwrite errno. For
    // that reason the callers below save errno before unlinking.
    const auto failed = [&](int error) {
        return std::unexpected("cannot write " + target.string() + ": " + os_error_text(error));
    };
    // The temporary file sits beside the target, so the rename stays within one folder. O_TRUNC
    // discards anything left behind by an earlier failed attempt.
    const auto temporary = target.string() + ".tmp";
    nolt::UniqueFd file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.valid())
        return failed(errno);
    if (auto written = nolt::write_all(file.get(), text.data(), text.size()); !written) {
        ::unlink(temporary.c_str());
        return failed(written.error());
    }
    // The contents are synced before the rename, so the renamed file is never seen half written. A
    // failing close counts as a write failure too.
    if (::fsync(file.get()) != 0 || !file.close()) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failed(error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return failed(error);
    }
    // Syncing the folder makes the rename itself durable. If the folder cannot be opened or
    // synced, this is ignored, because the entry is already in place.
    nolt::UniqueFd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid())
        ::fsync(folder.get());
    return {};
}

} // namespace

std::expected<void, std::string> LoginLaunch::enable() const {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error)
        return std::unexpected("cannot create " + folder_.string() + ": " +
                               os_error_text(error.value()));
    return write_file_atomically(entry_path(), autostart_entry_text(name_, program_, arguments_));
}

std::expected<void, std::string> LoginLaunch::disable() const {
    const auto path = entry_path();
    // A missing entry (ENOENT) counts as success, so disabling twice, or disabling something never
    // enabled, is not an error.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected("cannot remove " + path.string() + ": " + os_error_text(errno));
    return {};
}

std::expected<bool, std::string> LoginLaunch::is_enabled() const {
    std::error_code error;
    // Using the error_code form means a failed check, such as a permission problem, is reported as
    // an error rather than read as "disabled".
    const bool exists = std::filesystem::exists(entry_path(), error);
    if (error)
        return std::unexpected("cannot read " + entry_path().string() + ": " +
                               os_error_text(error.value()));
    return exists;
}

std::expected<std::filesystem::path, std::string>
autostart_folder(const EnvironmentLookup& getenv) {
    // Only absolute values are accepted. An empty or relative XDG_CONFIG_HOME falls through to
    // HOME, and an empty or relative HOME gives the error.
    if (const char* config = getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::filesystem::path(config) / "autostart";
    if (const char* home = getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".config" / "autostart";
    return std::unexpected(std::string("neither XDG_CONFIG_HOME nor HOME is set"));
}

} // namespace noltbox
