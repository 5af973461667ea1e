#include "crypto/p256_group.h"

#include "crypto/internal_fault.h"

#include <openssl/obj_mac.h>

namespace nolt::crypto {

namespace {
struct GroupFree {
    void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
} // namespace

const EC_GROUP* p256_group() {
    static const std::unique_ptr<EC_GROUP, GroupFree> group(
        EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    if (!group)
        internal_fault("p-256 group");
    return group.get();
}

const std::array<std::uint8_t, 32>& p256_order_bytes() {
    static const std::array<std::uint8_t, 32> order =
        bignum_to_32(EC_GROUP_get0_order(p256_group()));
    return order;
}

Bignum new_bignum() {
    Bignum bn(BN_new());
    if (!bn)
        internal_fault("out of memory");
    return bn;
}

Bignum bignum_from_bytes(const std::uint8_t* data, std::size_t size) {
    Bignum bn(BN_bin2bn(data, static_cast<int>(size), nullptr));
    if (!bn)
        internal_fault("out of memory");
    return bn;
}

std::array<std::uint8_t, 32> bignum_to_32(const BIGNUM* value) {
    std::array<std::uint8_t, 32> out{};
    if (BN_bn2binpad(value, out.data(), static_cast<int>(out.size())) != 32) {
        internal_fault("number wider than 32 bytes");
    }
    return out;
}

bool is_valid_p256_scalar(const std::array<std::uint8_t, 32>& value) {
    const auto& order = p256_order_bytes();
    // Big-endian comparison value < order, and a zero test, without early exits.
    int less = 0;
    int decided = 0;
    unsigned any = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const int a = value[i];
        const int b = order[i];
        const int lt = (a - b) >> 31 & 1;
        const int gt = (b - a) >> 31 & 1;
        less |= lt & ~decided;
        decided |= lt | gt;
        any |= value[i];
    }
    return less == 1 && any != 0;
}

Bignum secret_bignum(const std::array<std::uint8_t, 32>& value) {
    Bignum bn = bignum_from_bytes(value.data(), value.size());
    BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
    return bn;
}

BnCtx new_bn_ctx() {
    BnCtx ctx(BN_CTX_new());
    if (!ctx)
        internal_fault("out of memory");
    return ctx;
}

EcPoint new_point() {
    EcPoint point(EC_POINT_new(p256_group()));
    if (!point)
        internal_fault("out of memory");
    return point;
}

BN_MONT_CTX* p256_order_montgomery() {
    static const std::unique_ptr<BN_MONT_CTX, MontFree> mont = [] {
        std::unique_ptr<BN_MONT_CTX, MontFree> made(BN_MONT_CTX_new());
        BnCtx ctx = new_bn_ctx();
        if (!made ||
            BN_MONT_CTX_set(made.get(), EC_GROUP_get0_order(p256_group()), ctx.get()) != 1) {
            internal_fault("p-256 order montgomery context");
        }
        return made;
    }();
    return mont.get();
}

UncompressedPoint encode_uncompressed(const EC_POINT* point, BN_CTX* ctx) {
    UncompressedPoint out{};
    if (EC_POINT_point2oct(p256_group(), point, POINT_CONVERSION_UNCOMPRESSED, out.data(),
                           out.size(), ctx) != out.size()) {
        internal_fault("p-256 point encoding");
    }
    return out;
}

EcPoint multiply_generator(const BIGNUM* secret, BN_CTX* ctx) {
    EcPoint point = new_point();
    if (EC_POINT_mul(p256_group(), point.get(), secret, nullptr, nullptr, ctx) != 1)
        internal_fault("p-256 scalar multiplication");
    return point;
}

} // namespace nolt::crypto
