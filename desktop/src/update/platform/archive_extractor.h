#pragma once
// Unpacking a downloaded ZIP archive into the installation's private folder.

#include "platform/private_folder.h"

#include <cstdint>
#include <expected>
#include <string>

namespace nolt::update {

// Unpacked content is bounded as well: an archive cannot fill the disk.
inline constexpr std::uint64_t extracted_size_limit = 1024ull * 1024 * 1024;

class ArchiveExtractor {
  public:
    virtual ~ArchiveExtractor() = default;
    // Extracts every entry. Entry names are checked with check_archive_entry_name (install/);
    // links are refused. The error is the reader's reason.
    virtual std::expected<void, std::string> extract(StoredFile& archive, PrivateFolder& into) = 0;
};

} // namespace nolt::update
