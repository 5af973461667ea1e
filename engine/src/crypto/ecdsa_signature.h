#pragma once
// The DER form of an ECDSA P-256 signature: SEQUENCE { INTEGER r, INTEGER s }, read strictly.

#include "crypto/bytes.h"

#include <array>
#include <expected>
#include <string>

namespace nolt::crypto {

struct EcdsaSignature {
    std::array<std::uint8_t, 32> r{}; // big-endian, left-padded
    std::array<std::uint8_t, 32> s{};
};

// DER only: short-form lengths that fill the input exactly, minimal positive INTEGERs
// (no superfluous leading zero, no sign bit set) of at most 32 bytes of magnitude, nothing
// after the SEQUENCE. The range of r and s is the verifier's business.
std::expected<EcdsaSignature, std::string> parse_der_signature(ByteView der);

// The DER encoding (at most 72 bytes).
Bytes encode_der_signature(const EcdsaSignature& signature);

} // namespace nolt::crypto
