/*
 * Unpacks every entry of a ZIP archive held in a StoredFile into a PrivateFolder. Each entry's
 * folders are made one level at a time, and file contents are copied in 64 KiB chunks. Names must
 * pass check_archive_entry_name, links are refused, Unix execute bits carry over, and each file is
 * sealed before keep decides whether it is returned. Any error ends the extraction at once with
 * its message.
 */
#include "linux/libzip_extractor.h"

#include "install/archive_entry_name.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace nolt::update {

namespace {

struct ArchiveClose {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryClose {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

std::string zip_reason(zip_t* archive) {
    return std::string("cannot read the archive: ") + zip_strerror(archive);
}

// Joins the first count parts with '/': join({"a","b","c"}, 2) gives "a/b".
std::string join(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out += '/';
        out += parts[i];
    }
    return out;
}

struct EntryInfo {
    bool is_link = false;
    bool is_directory = false;
    bool executable = false;
};

// A trailing slash marks a directory entry. Archives made on Unix also hold st_mode in the upper
// 16 bits of the external attributes, so 0100755 there is a regular file with execute bits.
// Entries from other systems are never links or executable.
EntryInfo entry_info(zip_t* archive, zip_uint64_t index, std::string_view name) {
    EntryInfo info;
    info.is_directory = name.ends_with('/') || name.ends_with('\\');
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
        const mode_t mode = static_cast<mode_t>(attributes >> 16);
        info.is_link = S_ISLNK(mode);
        info.is_directory = info.is_directory || S_ISDIR(mode);
        info.executable = (mode & 0111) != 0;
    }
    return info;
}

std::expected<void, std::string> copy_entry(zip_t* archive, zip_uint64_t index, StoredFile& to,
                                            std::uint64_t& total) {
    std::unique_ptr<zip_file_t, EntryClose> entry(zip_fopen_index(archive, index, 0));
    if (!entry)
        return std::unexpected(zip_reason(archive));
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        const zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (got < 0)
            return std::unexpected(std::string("cannot read the archive: ") +
                                   zip_file_strerror(entry.get()));
        if (got == 0)
            return {};
        total += static_cast<std::uint64_t>(got);
        // total spans all entries, so the limit applies to the whole archive; it is checked before
        // the chunk is written, so no bytes past the limit reach the disk.
        if (total > extracted_size_limit)
            return std::unexpected("the archive unpacks to more than " +
                                   std::to_string(extracted_size_limit) + " bytes");
        if (auto written = to.append({buffer.data(), static_cast<std::size_t>(got)}); !written)
            return written;
    }
}

} // namespace

std::expected<std::vector<ExtractedFile>, std::string>
LibzipExtractor::extract(StoredFile& archive_file, PrivateFolder& into,
                         const std::function<bool(std::string_view name)>& keep) {
    // A duplicate descriptor is used because libzip closes the one it is given when the archive is
    // discarded; the duplicate shares the file position with the original, hence the rewind to the
    // start.
    const int fd = ::dup(archive_file.native_handle());
    if (fd < 0)
        return std::unexpected(std::string("cannot read the archive: ") + std::strerror(errno));
    ::lseek(fd, 0, SEEK_SET);
    int error = 0;
    // ZIP_CHECKCONS asks libzip to run extra consistency checks while opening; the deleter's
    // zip_discard closes the archive without writing anything back.
    std::unique_ptr<zip_t, ArchiveClose> archive(zip_fdopen(fd, ZIP_CHECKCONS, &error));
    if (!archive) {
        ::close(fd);
        zip_error_t reason;
        zip_error_init_with_code(&reason, error);
        std::string text = std::string("cannot read the archive: ") + zip_error_strerror(&reason);
        zip_error_fini(&reason);
        return std::unexpected(text);
    }

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::uint64_t total = 0;
    std::vector<ExtractedFile> kept;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw_name = zip_get_name(archive.get(), index, 0);
        if (!raw_name)
            return std::unexpected(zip_reason(archive.get()));
        const std::string name = raw_name;
        auto parts = check_archive_entry_name(name);
        if (!parts)
            return std::unexpected(parts.error());
        const EntryInfo info = entry_info(archive.get(), index, name);
        if (info.is_link)
            return std::unexpected("the archive entry `" + name + "` is a link");
        // A file's last part is its own name, so a file whose name splits into "a", "b", "c" needs
        // folders "a" and then "a/b". They are made in that order because make_directory creates
        // only the last level. Existing folders are accepted, so entries that share folders repeat
        // without harm.
        const std::size_t folders = info.is_directory ? parts->size() : parts->size() - 1;
        for (std::size_t depth = 1; depth <= folders; ++depth) {
            if (auto made = into.make_directory(join(*parts, depth)); !made)
                return std::unexpected(made.error());
        }
        if (info.is_directory)
            continue;
        const std::string relative = join(*parts, parts->size());
        auto file = into.create_file(relative);
        if (!file)
            return std::unexpected(file.error());
        if (auto copied = copy_entry(archive.get(), index, **file, total); !copied)
            return std::unexpected(copied.error());
        if (info.executable) {
            if (auto made = (*file)->make_executable(); !made)
                return std::unexpected(made.error());
        }
        // Sealed after the execute bit is set, so the file is flushed and switched to read-only
        // before anyone receives it.
        if (auto sealed = (*file)->seal(); !sealed)
            return std::unexpected(sealed.error());
        // With no keep function nothing is returned; files not kept are released here but stay in
        // the folder on disk.
        if (keep && keep(relative))
            kept.push_back({relative, std::move(*file)});
    }
    return kept;
}

} // namespace nolt::update
