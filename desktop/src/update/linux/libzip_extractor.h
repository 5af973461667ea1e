#pragma once
// Unpacking ZIP archives with libzip, through the private folder (so every file is created
// exclusively and no path is walked through a link).

#include "platform/archive_extractor.h"

namespace nolt::update {

class LibzipExtractor final : public ArchiveExtractor {
  public:
    std::expected<void, std::string> extract(StoredFile& archive, PrivateFolder& into) override;
};

} // namespace nolt::update
