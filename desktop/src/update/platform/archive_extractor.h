#pragma once
// Unpacking a downloaded ZIP archive into the installation's private folder.

#include "platform/private_folder.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nolt::update {

// Unpacked content is bounded as well: an archive cannot fill the disk.
inline constexpr std::uint64_t extracted_size_limit = 1024ull * 1024 * 1024;

// A file as it was written by the extraction, open for reading.
struct ExtractedFile {
    std::string name; // inside the folder, with '/' between folders
    std::unique_ptr<StoredFile> file;
};

class ArchiveExtractor {
  public:
    virtual ~ArchiveExtractor() = default;
    // Extracts every entry. Entry names are checked with check_archive_entry_name (install/);
    // links are refused. The error is the reader's reason. The files whose names `keep` accepts
    // are handed back still open, in the archive's order: what the caller then uses is what
    // was unpacked, not what the name leads to later.
    virtual std::expected<std::vector<ExtractedFile>, std::string>
    extract(StoredFile& archive, PrivateFolder& into,
            const std::function<bool(std::string_view name)>& keep) = 0;
};

} // namespace nolt::update
