#pragma once
// Data protection for tests: the blob is the data itself; either direction can be made to fail.

#include "platform/data_protection.h"

namespace nolt::fake {

class FakeDataProtection final : public DataProtection {
  public:
    Result protect(std::span<const std::uint8_t> plain) override;
    Result unprotect(std::span<const std::uint8_t> blob) override;

    bool fail_protect = false;
    bool fail_unprotect = false;
    int protect_calls = 0;
    int unprotect_calls = 0;
};

} // namespace nolt::fake
