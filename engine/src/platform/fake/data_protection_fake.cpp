#include "platform/fake/data_protection_fake.h"

namespace nolt::fake {

DataProtection::Result FakeDataProtection::protect(std::span<const std::uint8_t> plain) {
    ++protect_calls;
    if (fail_protect)
        return std::unexpected("protection switched off by the test");
    return std::vector<std::uint8_t>(plain.begin(), plain.end());
}

DataProtection::Result FakeDataProtection::unprotect(std::span<const std::uint8_t> blob) {
    ++unprotect_calls;
    if (fail_unprotect)
        return std::unexpected("blob protected by another user");
    return std::vector<std::uint8_t>(blob.begin(), blob.end());
}

} // namespace nolt::fake
