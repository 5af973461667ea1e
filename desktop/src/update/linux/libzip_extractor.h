#pragma once
// Unpacking ZIP archives with libzip, through the private folder (so every file is created
// exclusively and no path is walked through a link).

#include "platform/archive_extractor.h"

namespace nolt::update {

class LibzipExtractor final : public ArchiveExtractor {
  public:
    std::expected<std::vector<ExtractedFile>, std::string>
    extract(StoredFile& archive, PrivateFolder& into,
            const std::function<bool(std::string_view name)>& keep) override;
};

} // namespace nolt::update
