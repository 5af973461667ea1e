#pragma once
// A P-256 private key: the secret scalar and its public point, worked out once when the key is
// made (every handshake signs with the identity key and writes its public half), and its stored
// form: the big-endian private scalar.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace nolt {

class P256PrivateKey {
  public:
    static constexpr std::size_t scalar_size = 32;
    using Scalar = std::array<std::uint8_t, scalar_size>;
    using Point = std::array<std::uint8_t, 65>; // 0x04, X, Y

    // A new key from the system's random source.
    static std::expected<P256PrivateKey, std::string> generate();

    // Accepts 32 bytes, or 24 to 31 bytes read as if padded with leading zero bytes (files of
    // older builds), holding a scalar from 1 to the group order minus 1.
    static std::expected<P256PrivateKey, std::string>
    from_scalar(std::span<const std::uint8_t> bytes);

    P256PrivateKey(P256PrivateKey&& other) noexcept;
    P256PrivateKey& operator=(P256PrivateKey&& other) noexcept;
    P256PrivateKey(const P256PrivateKey&) = delete;
    P256PrivateKey& operator=(const P256PrivateKey&) = delete;
    ~P256PrivateKey();

    // The stored form: always 32 bytes. The caller should cleanse it after use.
    Scalar scalar() const { return scalar_; }

    // The public point d*G, uncompressed.
    const Point& public_point() const { return public_point_; }

    // DER SubjectPublicKeyInfo of the public key.
    std::vector<std::uint8_t> public_key_der() const;

  private:
    P256PrivateKey(const Scalar& scalar, const Point& public_point);

    Scalar scalar_;
    Point public_point_;
};

} // namespace nolt
