#pragma once
// A P-256 private key held in an OpenSSL EVP_PKEY (with its public half), and its stored form:
// the big-endian private scalar.

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace nolt {

class P256PrivateKey {
  public:
    static constexpr std::size_t scalar_size = 32;
    using Scalar = std::array<std::uint8_t, scalar_size>;

    // A new key from the system's random source.
    static std::expected<P256PrivateKey, std::string> generate();

    // Accepts 32 bytes, or 24 to 31 bytes read as if padded with leading zero bytes (files of
    // older builds), holding a scalar from 1 to the group order minus 1.
    static std::expected<P256PrivateKey, std::string>
    from_scalar(std::span<const std::uint8_t> bytes);

    // The stored form: always 32 bytes. The caller should cleanse it after use.
    Scalar scalar() const;

    // DER SubjectPublicKeyInfo of the public key.
    std::vector<std::uint8_t> public_key_der() const;

    // For signing and key agreement; the key stays owned by this object.
    EVP_PKEY* get() const { return key_.get(); }

  private:
    struct Free {
        void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    };
    explicit P256PrivateKey(EVP_PKEY* key) : key_(key) {}

    std::unique_ptr<EVP_PKEY, Free> key_;
};

} // namespace nolt
