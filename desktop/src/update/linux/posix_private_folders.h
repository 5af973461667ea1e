#pragma once
// Private folders on Linux: mkdtemp (mode 0700) under the temporary folder; every path inside
// is walked with openat and O_NOFOLLOW, and files are created with O_EXCL.

#include "platform/private_folder.h"

#include <string>

namespace nolt::update {

class PosixPrivateFolders final : public PrivateFolders {
  public:
    // `base`: where the folders go; by default the system's temporary folder.
    explicit PosixPrivateFolders(std::string base = {});
    std::expected<std::unique_ptr<PrivateFolder>, std::string>
    create(std::string_view prefix) override;

  private:
    std::string base_;
};

} // namespace nolt::update
