#pragma once
// The P-256 group and big-number helpers shared by the key, ECDH and ECDSA code. Everything
// works on the one shared group object: building a group (as every OpenSSL key import does)
// costs more than a scalar multiplication.

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <array>
#include <cstdint>
#include <memory>

namespace nolt::crypto {

// Built once and only read afterwards, so it may be shared between threads.
const EC_GROUP* p256_group();
// The group order n, big-endian.
const std::array<std::uint8_t, 32>& p256_order_bytes();

struct BnFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct PointFree {
    void operator()(EC_POINT* point) const { EC_POINT_free(point); }
};
struct MontFree {
    void operator()(BN_MONT_CTX* mont) const { BN_MONT_CTX_free(mont); }
};

using Bignum = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using EcPoint = std::unique_ptr<EC_POINT, PointFree>;

Bignum new_bignum();
Bignum bignum_from_bytes(const std::uint8_t* data, std::size_t size);
// Big-endian, left-padded to 32 bytes (the value must fit).
std::array<std::uint8_t, 32> bignum_to_32(const BIGNUM* value);

// 1 <= value < n for a 32-byte big-endian value (constant in time with respect to value).
bool is_valid_p256_scalar(const std::array<std::uint8_t, 32>& value);

// A secret scalar as a number flagged for OpenSSL's constant-time code paths.
Bignum secret_bignum(const std::array<std::uint8_t, 32>& value);

BnCtx new_bn_ctx();
EcPoint new_point();

// The Montgomery context of the group order n, built once and only read afterwards.
BN_MONT_CTX* p256_order_montgomery();

// 0x04, X, Y.
using UncompressedPoint = std::array<std::uint8_t, 65>;
UncompressedPoint encode_uncompressed(const EC_POINT* point, BN_CTX* ctx);

// secret * G, with the scalar multiplication OpenSSL itself uses for key generation.
EcPoint multiply_generator(const BIGNUM* secret, BN_CTX* ctx);

} // namespace nolt::crypto
