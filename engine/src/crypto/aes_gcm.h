#pragma once
// AES-256-GCM with a fixed key: the key schedule is set up once and the one OpenSSL context
// is reused for every message, so sealing a record allocates nothing.

#include "crypto/bytes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

struct evp_cipher_ctx_st;

namespace nolt::crypto {

inline constexpr std::size_t aes_gcm_key_size = 32;
inline constexpr std::size_t aes_gcm_nonce_size = 12;
inline constexpr std::size_t aes_gcm_tag_size = 16;

using AesGcmKey = std::array<std::uint8_t, aes_gcm_key_size>;
using AesGcmNonce = std::array<std::uint8_t, aes_gcm_nonce_size>;

class AesGcm256 {
  public:
    explicit AesGcm256(const AesGcmKey& key);

    // Encrypts `prefix` followed by `parts` (no associated data) into `out`, which must hold
    // exactly their total size plus the 16-byte tag: ciphertext, then tag.
    void seal(const AesGcmNonce& nonce, ByteView prefix, std::span<const ByteView> parts,
              std::span<std::uint8_t> out);

    // Decrypts `ciphertext` (tag excluded) into the concatenation of `outputs`, whose sizes
    // must add up to the ciphertext's, and checks `tag`. False when authentication fails;
    // the outputs then hold unauthenticated bytes and must be discarded.
    bool open(const AesGcmNonce& nonce, ByteView ciphertext, ByteView tag,
              std::span<const std::span<std::uint8_t>> outputs);

  private:
    struct Free {
        void operator()(evp_cipher_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_cipher_ctx_st, Free> ctx_;
};

} // namespace nolt::crypto
