#pragma once
// A failure that cannot happen with valid inputs (for example OpenSSL refusing to sign with a
// valid key). The engine does not try to carry on in an impossible state: it logs and aborts.

#include <string_view>

namespace nolt::crypto {

[[noreturn]] void internal_fault(std::string_view what);

} // namespace nolt::crypto
