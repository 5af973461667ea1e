#pragma once
// Where a downloaded installer lives until it runs: a folder that only this user can enter,
// made fresh for each installation, whose files are created exclusively and never through a
// symbolic link. Nobody else can swap the file between its verification and its launch.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nolt::update {

// A read-only view of a file's bytes, valid for as long as this object lives.
class FileMapping {
  public:
    virtual ~FileMapping() = default;
    virtual std::span<const std::uint8_t> bytes() const = 0;
};

// A file of the folder, open for as long as this object lives.
class StoredFile {
  public:
    virtual ~StoredFile() = default;
    virtual std::expected<void, std::string> append(std::span<const std::uint8_t> bytes) = 0;
    // Ends writing: makes the content durable and keeps the file open for reading only (a
    // program cannot be started while its file is open for writing).
    virtual std::expected<void, std::string> seal() = 0;
    // The whole content as one read-only mapping of the file: nothing is copied, however
    // large the file.
    virtual std::expected<std::unique_ptr<FileMapping>, std::string> map() = 0;
    // Up to `count` bytes from the start.
    virtual std::expected<std::vector<std::uint8_t>, std::string>
    read_prefix(std::size_t count) = 0;
    // A new name in the same folder (never replacing an existing entry); the file stays open.
    virtual std::expected<void, std::string> rename(std::string_view new_name) = 0;
    virtual std::expected<void, std::string> make_executable() = 0;
    virtual std::string path() const = 0;
    // The operating system's handle (a file descriptor on Linux), for readers of the platform.
    virtual int native_handle() const = 0;
};

class PrivateFolder {
  public:
    // Removes the folder with everything in it, unless keep() was called.
    virtual ~PrivateFolder() = default;
    virtual std::string path() const = 0;
    // `relative` may name a file in a subfolder ("a/b.exe"); the subfolders must exist. Fails
    // when the name exists already.
    virtual std::expected<std::unique_ptr<StoredFile>, std::string>
    create_file(std::string_view relative) = 0;
    virtual std::expected<std::unique_ptr<StoredFile>, std::string>
    open_file(std::string_view relative) = 0;
    // Creates the subfolder when it does not exist yet.
    virtual std::expected<void, std::string> make_directory(std::string_view relative) = 0;
    // Names of the entries directly in the folder, sorted by byte value.
    virtual std::expected<std::vector<std::string>, std::string> entries() = 0;
    // Leaves the folder behind (the launched installer still needs it).
    virtual void keep() = 0;
};

class PrivateFolders {
  public:
    virtual ~PrivateFolders() = default;
    // A new folder in the system's temporary folder named `prefix` plus random characters.
    virtual std::expected<std::unique_ptr<PrivateFolder>, std::string>
    create(std::string_view prefix) = 0;
};

} // namespace nolt::update
