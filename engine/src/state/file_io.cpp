#include "state/file_io.h"

#include "core/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nolt::state {

namespace {

namespace fs = std::filesystem;

std::string errno_text() {
    return std::strerror(errno);
}

std::expected<void, std::string> write_all(int fd, std::span<const char> bytes) {
    if (auto written = nolt::write_all(fd, bytes.data(), bytes.size()); !written)
        return std::unexpected(std::string(std::strerror(written.error())));
    return {};
}

std::expected<void, std::string> sync_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0)
        return std::unexpected(errno_text());
    return {};
}

fs::path folder_of(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

} // namespace

std::expected<std::string, ReadFailure> read_whole_file(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A parent that is not a folder means the file is not there either.
    if (!fd.valid()) {
        return std::unexpected(ReadFailure{errno == ENOENT || errno == ENOTDIR, errno_text()});
    }
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(ReadFailure{false, errno_text()});
        if (got == 0)
            return content;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

std::expected<void, std::string> create_private_directory(const fs::path& given) {
    // "a/b/" names the folder b, like "a/b".
    const fs::path folder = given.has_filename() ? given : given.parent_path();
    if (folder.empty())
        return {}; // the current folder
    std::error_code error;
    if (folder.has_parent_path())
        fs::create_directories(folder.parent_path(), error);
    if (error)
        return std::unexpected(error.message());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(errno_text());
    }
    if (!fs::is_directory(folder, error)) {
        errno = ENOTDIR;
        return std::unexpected(errno_text());
    }
    return {};
}

std::expected<void, std::string> write_file_durably(const fs::path& target,
                                                    const fs::path& temporary,
                                                    std::span<const char> bytes, mode_t mode) {
    // Created afresh (not truncated) so the file gets `mode` whatever an old one had.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(errno_text());
    UniqueFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd.valid())
        return std::unexpected(errno_text());
    if (auto written = write_all(fd.get(), bytes); !written)
        return written;
    if (::fsync(fd.get()) != 0 || !fd.close())
        return std::unexpected(errno_text());
    if (std::rename(temporary.c_str(), target.c_str()) != 0)
        return std::unexpected(errno_text());
    return sync_folder(folder_of(target));
}

} // namespace nolt::state
