/*
 * Gives the update flow private temporary folders whose files and subfolders are reached only
 * through descriptors, with each relative path walked one part at a time under O_NOFOLLOW so no
 * link is followed. create makes a fresh folder with mkdtemp and holds it open. The folder hands
 * out PosixStoredFile objects that keep their parent folder's descriptor for renames. A stored
 * file is written and then sealed, which flushes it and swaps its descriptor for a read-only one
 * before it is mapped or read. Destroying the folder removes it and everything in it, unless keep
 * was called.
 */
#include "linux/posix_private_folders.h"

#include "core/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace nolt::update {

namespace {

std::string system_error(std::string_view what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

// Splits on '/' and drops empty parts: "a//b/" gives {"a","b"}, and "" or "/" give none, which
// callers reject as an empty name.
std::vector<std::string> split_path(std::string_view relative) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= relative.size()) {
        const std::size_t end = relative.find('/', start);
        auto part = relative.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                         : end - start);
        if (!part.empty())
            parts.emplace_back(part);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// Opens the folder that holds the last component of `parts`, never following a link.
std::expected<UniqueFd, int> open_parent(int root, const std::vector<std::string>& parts) {
    // Duplicated so the caller owns the result while root stays open; for {"a","b","c"} the loop
    // opens a, then b, and returns b's descriptor. A link or a non-folder at any step fails the
    // open with its errno.
    UniqueFd current(::dup(root));
    if (!current.valid())
        return std::unexpected(errno);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        UniqueFd next(::openat(current.get(), parts[i].c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return std::unexpected(errno);
        current = std::move(next);
    }
    return current;
}

// The names in the folder `dir`, without "." and "..", sorted.
std::expected<std::vector<std::string>, int> list_names(int dir) {
    // A fresh descriptor for fdopendir, which takes it over so that closedir closes it, leaving
    // dir itself open.
    const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return std::unexpected(errno);
    DIR* stream = ::fdopendir(listing);
    if (!stream) {
        const int error = errno;
        ::close(listing);
        return std::unexpected(error);
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(stream);
    // Sorted so callers see the same order whatever order the file system lists the names in.
    std::sort(names.begin(), names.end());
    return names;
}

// Removes everything inside the folder `dir`, never following a link.
void remove_contents(int dir) {
    // Best effort: a folder that cannot be listed, or an entry that fails to go, is left in place.
    auto listed = list_names(dir);
    if (!listed)
        return;
    const std::vector<std::string>& names = *listed;
    for (const auto& name : names) {
        // Only a real folder opens here; a link to a folder fails under O_NOFOLLOW and is unlinked
        // as an entry, so its target is never touched.
        UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.valid()) {
            remove_contents(sub.get());
            ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(dir, name.c_str(), 0);
        }
    }
}

// Owns one read-only mapping and unmaps it once; copying is disabled so two objects never unmap
// the same range. An empty file gets a null address and a size of 0.
class PosixFileMapping final : public FileMapping {
  public:
    PosixFileMapping(void* address, std::size_t size) : address_(address), size_(size) {}
    ~PosixFileMapping() override {
        if (address_)
            ::munmap(address_, size_);
    }
    PosixFileMapping(const PosixFileMapping&) = delete;
    PosixFileMapping& operator=(const PosixFileMapping&) = delete;

    std::span<const std::uint8_t> bytes() const override {
        return {static_cast<const std::uint8_t*>(address_), size_};
    }

  private:
    void* address_;
    std::size_t size_;
};

class PosixStoredFile final : public StoredFile {
  public:
    PosixStoredFile(UniqueFd fd, UniqueFd parent, std::string folder_path, std::string relative)
        : fd_(std::move(fd)), parent_(std::move(parent)), folder_path_(std::move(folder_path)),
          relative_(std::move(relative)) {}

    std::expected<void, std::string> append(std::span<const std::uint8_t> bytes) override {
        if (auto written = write_all(fd_.get(), bytes.data(), bytes.size()); !written)
            return std::unexpected(system_error("cannot write", path(), written.error()));
        return {};
    }

    // Flushes the written data, then opens the same file again read-only through /proc/self/fd, so
    // this still works after a rename. It replaces the writable descriptor, and from here on
    // native_handle cannot be written through.
    std::expected<void, std::string> seal() override {
        if (::fsync(fd_.get()) != 0)
            return std::unexpected(system_error("cannot flush", path(), errno));
        // Reopened through the descriptor itself: the same file, whatever its name now.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        UniqueFd reading(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
        if (!reading.valid())
            return std::unexpected(system_error("cannot reopen", path(), errno));
        fd_ = std::move(reading);
        return {};
    }

    std::expected<std::unique_ptr<FileMapping>, std::string> map() override {
        struct stat info {};
        if (::fstat(fd_.get(), &info) != 0)
            return std::unexpected(system_error("cannot read", path(), errno));
        const auto size = static_cast<std::size_t>(info.st_size);
        // mmap rejects a length of 0, so an empty file gets an empty mapping without calling it.
        if (size == 0)
            return std::make_unique<PosixFileMapping>(nullptr, 0);
        // A read-only shared mapping of the file's current size; MADV_SEQUENTIAL hints that it
        // will be read from front to back.
        void* address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_.get(), 0);
        if (address == MAP_FAILED)
            return std::unexpected(system_error("cannot map", path(), errno));
        ::madvise(address, size, MADV_SEQUENTIAL);
        return std::make_unique<PosixFileMapping>(address, size);
    }

    // Reads with pread at explicit offsets, so the descriptor's position is not moved. Short reads
    // continue, EINTR retries and the end of the file stops early, so asking 4096 bytes of a
    // 100-byte file returns 100.
    std::expected<std::vector<std::uint8_t>, std::string> read_prefix(std::size_t count) override {
        std::vector<std::uint8_t> bytes(count);
        std::size_t have = 0;
        while (have < count) {
            const ssize_t got =
                ::pread(fd_.get(), bytes.data() + have, count - have, static_cast<off_t>(have));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return std::unexpected(system_error("cannot read", path(), errno));
            if (got == 0)
                break;
            have += static_cast<std::size_t>(got);
        }
        bytes.resize(have);
        return bytes;
    }

    std::expected<void, std::string> rename(std::string_view new_name) override {
        const std::string from = base_name();
        const std::string to(new_name);
        // Only a plain name within the same folder is allowed.
        if (to.empty() || to.find('/') != std::string::npos || to == "." || to == "..")
            return std::unexpected("invalid file name " + to);
        // RENAME_NOREPLACE makes an existing name a failure instead of replacing that file; fd_
        // keeps pointing at the same file throughout.
        if (::renameat2(parent_.get(), from.c_str(), parent_.get(), to.c_str(), RENAME_NOREPLACE) !=
            0)
            return std::unexpected(system_error("cannot rename", path(), errno));
        // Only the last part of the relative path changes: "sub/x.part" renamed to "x.bin" becomes
        // "sub/x.bin".
        const auto slash = relative_.rfind('/');
        relative_ =
            (slash == std::string::npos ? std::string() : relative_.substr(0, slash + 1)) + to;
        return {};
    }

    std::expected<void, std::string> make_executable() override {
        // Read, write and execute for the owner only.
        if (::fchmod(fd_.get(), 0700) != 0)
            return std::unexpected(system_error("cannot make executable", path(), errno));
        return {};
    }

    std::string path() const override { return folder_path_ + "/" + relative_; }
    int native_handle() const override { return fd_.get(); }

  private:
    std::string base_name() const {
        const auto slash = relative_.rfind('/');
        return slash == std::string::npos ? relative_ : relative_.substr(slash + 1);
    }

    UniqueFd fd_;
    // The folder the file was opened in, kept open so rename acts relative to that same folder.
    UniqueFd parent_;
    std::string folder_path_;
    // Used for the text of path(); rename updates it.
    std::string relative_;
};

class PosixPrivateFolder final : public PrivateFolder {
  public:
    PosixPrivateFolder(UniqueFd dir, std::string path)
        : dir_(std::move(dir)), path_(std::move(path)) {}

    // Removes everything unless keep was called: the contents go through the descriptor, and then
    // the empty folder itself goes by its path.
    ~PosixPrivateFolder() override {
        if (kept_)
            return;
        remove_contents(dir_.get());
        ::rmdir(path_.c_str());
    }

    std::string path() const override { return path_; }

    std::expected<std::unique_ptr<StoredFile>, std::string>
    create_file(std::string_view relative) override {
        // O_EXCL makes an existing name fail instead of reusing that file, O_NOFOLLOW refuses a
        // link as the last part, and new files get mode 0600.
        return open_at(relative, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       "cannot create");
    }

    std::expected<std::unique_ptr<StoredFile>, std::string>
    open_file(std::string_view relative) override {
        auto file = open_at(relative, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, "cannot open");
        if (!file)
            return file;
        struct stat info {};
        // A folder or other non-regular entry under the name is refused even though the open
        // succeeded.
        if (::fstat((*file)->native_handle(), &info) != 0 || !S_ISREG(info.st_mode))
            return std::unexpected("not a regular file: " + (*file)->path());
        return file;
    }

    std::expected<void, std::string> make_directory(std::string_view relative) override {
        const auto parts = split_path(relative);
        if (parts.empty())
            return std::unexpected("empty folder name");
        // Only the last part is created; its parents must already exist, because open_parent opens
        // them without creating any.
        auto parent = open_parent(dir_.get(), parts);
        const std::string full = path_ + "/" + std::string(relative);
        if (!parent)
            return std::unexpected(system_error("cannot open the folder of", full, parent.error()));
        if (::mkdirat(parent->get(), parts.back().c_str(), 0700) == 0)
            return {};
        const int error = errno;
        struct stat info {};
        // An existing real folder counts as success, so repeating the call is harmless; an
        // existing file, or a link that fstatat does not follow, still fails with EEXIST.
        if (error == EEXIST &&
            ::fstatat(parent->get(), parts.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode))
            return {};
        return std::unexpected(system_error("cannot create the folder", full, error));
    }

    std::expected<std::vector<std::string>, std::string> entries() override {
        auto names = list_names(dir_.get());
        if (!names)
            return std::unexpected(system_error("cannot list", path_, names.error()));
        return std::move(*names);
    }

    void keep() override { kept_ = true; }

  private:
    std::expected<std::unique_ptr<StoredFile>, std::string>
    open_at(std::string_view relative, int flags, std::string_view what) {
        const auto parts = split_path(relative);
        const std::string full = path_ + "/" + std::string(relative);
        if (parts.empty())
            return std::unexpected("empty file name");
        auto parent = open_parent(dir_.get(), parts);
        if (!parent)
            return std::unexpected(system_error(what, full, parent.error()));
        UniqueFd fd(::openat(parent->get(), parts.back().c_str(), flags, 0600));
        if (!fd.valid())
            return std::unexpected(system_error(what, full, errno));
        return std::make_unique<PosixStoredFile>(std::move(fd), std::move(*parent), path_,
                                                 std::string(relative));
    }

    UniqueFd dir_;
    std::string path_;
    // Set by keep; stops the destructor from deleting the folder.
    bool kept_ = false;
};

} // namespace

PosixPrivateFolders::PosixPrivateFolders(std::string base) : base_(std::move(base)) {}

std::expected<std::unique_ptr<PrivateFolder>, std::string>
PosixPrivateFolders::create(std::string_view prefix) {
    std::string base = base_;
    // Without a base, the system's temporary folder is used, or /tmp if it cannot be found.
    if (base.empty()) {
        std::error_code error;
        base = std::filesystem::temp_directory_path(error).string();
        if (error)
            base = "/tmp";
    }
    // mkdtemp replaces the six X characters with a unique suffix and creates the folder with mode
    // 0700, so prefix "update-" yields a folder such as /tmp/update- followed by six characters.
    std::string path = base + "/" + std::string(prefix) + "XXXXXX";
    if (::mkdtemp(path.data()) == nullptr)
        return std::unexpected(system_error("cannot create the folder", path, errno));
    // Held open so every later path starts from this descriptor; if it cannot be opened, the new
    // empty folder is removed again.
    UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) {
        const int error = errno;
        ::rmdir(path.c_str());
        return std::unexpected(system_error("cannot open the folder", path, error));
    }
    return std::make_unique<PosixPrivateFolder>(std::move(dir), std::move(path));
}

} // namespace nolt::update
