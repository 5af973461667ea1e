#pragma once
// HMAC-SHA-256 and HKDF-SHA-256 (RFC 5869).

#include "crypto/bytes.h"
#include "crypto/sha256.h"

#include <initializer_list>

namespace nolt::crypto {

// HMAC over the concatenation of `parts` (saves callers building the message first).
Sha256Digest hmac_sha256(ByteView key, std::initializer_list<ByteView> parts);
inline Sha256Digest hmac_sha256(ByteView key, ByteView data) {
    return hmac_sha256(key, {data});
}

// HKDF-Extract: PRK = HMAC(salt, ikm).
Sha256Digest hkdf_extract(ByteView salt, ByteView ikm);
// HKDF-Expand; `length` at most 255 * 32 (an internal fault otherwise).
Bytes hkdf_expand(ByteView prk, ByteView info, std::size_t length);

} // namespace nolt::crypto
