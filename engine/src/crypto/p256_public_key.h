#pragma once
// P-256 public keys: read strictly from DER SubjectPublicKeyInfo and written in the one form the
// host sends (uncompressed point, 91 bytes of DER).

#include "crypto/bytes.h"
#include "crypto/p256_group.h"
#include "crypto/p256_private_key.h"

#include <array>
#include <expected>
#include <string>

namespace nolt::crypto {

class P256PublicKey {
  public:
    // Validates a SEC1 point, uncompressed (65 bytes) or compressed (33 bytes): it must lie on
    // the curve; the point at infinity and the hybrid forms are refused.
    static std::expected<P256PublicKey, std::string> from_sec1(ByteView point);

    const UncompressedPoint& point() const { return point_; }
    // DER SubjectPublicKeyInfo with the uncompressed point.
    Bytes spki_der() const;
    // The decoded point on the shared group, for verification and key agreement; owned by
    // this object.
    const EC_POINT* ec_point() const { return decoded_.get(); }

  private:
    P256PublicKey(UncompressedPoint point, EcPoint decoded)
        : point_(point), decoded_(std::move(decoded)) {}

    UncompressedPoint point_;
    EcPoint decoded_;
};

// Reads exactly SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (SEC1 point) }
// in DER and nothing else (no other parameters, no long-form lengths, no trailing bytes).
// The error is a short text naming what is wrong.
std::expected<P256PublicKey, std::string> read_spki_key(ByteView der);

// DER SubjectPublicKeyInfo of an uncompressed point.
Bytes encode_spki(const UncompressedPoint& point);

// The public half of a private key as uncompressed-point SPKI.
Bytes public_spki(const P256PrivateKey& key);

} // namespace nolt::crypto
