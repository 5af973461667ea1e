#pragma once
// Elliptic-curve Diffie-Hellman over P-256.

#include "crypto/p256_private_key.h"
#include "crypto/p256_public_key.h"

#include <array>

namespace nolt::crypto {

using SharedSecret = std::array<std::uint8_t, 32>;

// The x-coordinate of own * peer, 32 bytes big-endian.
SharedSecret ecdh_p256(const P256PrivateKey& own, const P256PublicKey& peer);

} // namespace nolt::crypto
