#pragma once
// ECDSA over P-256 with SHA-256. Signing is deterministic (RFC 6979 with HMAC-SHA-256, no
// additional input), so a signature never depends on the quality of a random source.

#include "crypto/bytes.h"
#include "crypto/ecdsa_signature.h"
#include "crypto/p256_private_key.h"
#include "crypto/p256_public_key.h"
#include "crypto/sha256.h"

#include <array>

namespace nolt::crypto {

using Scalar = std::array<std::uint8_t, 32>;

// The candidate nonces k of RFC 6979 section 3.2 for P-256 and SHA-256, in order: the
// signer takes the next one when a candidate gives r = 0 or s = 0.
class Rfc6979Nonces {
  public:
    Rfc6979Nonces(const Scalar& private_scalar, const Sha256Digest& message_hash);
    ~Rfc6979Nonces();
    Rfc6979Nonces(const Rfc6979Nonces&) = delete;
    Rfc6979Nonces& operator=(const Rfc6979Nonces&) = delete;

    Scalar next();

  private:
    Sha256Digest k_{};
    Sha256Digest v_{};
    bool started_ = false;
};

// Signs SHA-256(message) with the private scalar; r and s as RFC 6979 gives them (s is not
// normalised to the lower half).
EcdsaSignature sign_p256_digest(const Scalar& private_scalar, const Sha256Digest& digest);

// Signs SHA-256(message) with `key` and returns the DER encoding.
Bytes sign_p256(const P256PrivateKey& key, ByteView message);

// True only for a strictly DER-encoded signature with 1 <= r, s < n that verifies over
// SHA-256(message).
bool verify_p256(const P256PublicKey& key, ByteView message, ByteView der_signature);

} // namespace nolt::crypto
