#pragma once
// What both ends derive from one handshake: the transcript hash, the two record keys and the
// six-digit comparison code. Pure functions, so the headset side and tests share them.

#include "crypto/aes_gcm.h"
#include "crypto/bytes.h"
#include "crypto/ecdh.h"
#include "crypto/sha256.h"

#include <string>

namespace nolt::proto {

using crypto::Bytes;
using crypto::ByteView;
using Transcript = crypto::Sha256Digest;

struct SessionKeys {
    crypto::AesGcmKey c2s{}; // the headset seals, the host opens
    crypto::AesGcmKey s2c{}; // the host seals
};

// SHA-256(protocol tag || be32 len(CH) || CH || be32 len(HH) || HH).
Transcript transcript_hash(ByteView client_hello, ByteView host_hello);

// HKDF-SHA-256 with salt T and input key material Z, one 32-byte key per direction.
SessionKeys derive_session_keys(const Transcript& transcript, const crypto::SharedSecret& shared);

// The first four bytes of SHA-256(comparison-code label || T) mod 1000000, six digits.
std::string comparison_code(const Transcript& transcript);
// The same from a digest already computed (its first four bytes).
std::string comparison_code_from_digest(const crypto::Sha256Digest& digest);

// The messages each side signs: label || T.
Bytes host_signature_message(const Transcript& transcript);
Bytes client_signature_message(const Transcript& transcript);

} // namespace nolt::proto
