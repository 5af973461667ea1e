#include "crypto/bytes.h"

#include <openssl/crypto.h>

namespace nolt::crypto {

bool equal_secret(ByteView a, ByteView b) {
    if (a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace nolt::crypto
