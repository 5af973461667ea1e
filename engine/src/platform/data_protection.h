#pragma once
// Protection of small secrets at rest for the current user (the identity key when plain key
// files are not chosen). A protected blob can be unprotected only by the same user.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace nolt {

class DataProtection {
  public:
    using Result = std::expected<std::vector<std::uint8_t>, std::string>;

    virtual ~DataProtection() = default;
    virtual Result protect(std::span<const std::uint8_t> plain) = 0;
    // Fails for blobs of another user, of another machine's secret, or that were altered.
    virtual Result unprotect(std::span<const std::uint8_t> blob) = 0;
};

// The machine's facility for the current user; lives for the whole program.
DataProtection& system_data_protection();

} // namespace nolt
