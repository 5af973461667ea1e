#pragma once
// Reading minisign's two text files, a public key and a signature, strictly:
//   untrusted comment: minisign public key 0123456789ABCDEF
//   RWQ...                       (Base64: "Ed", 8-byte key id, 32-byte Ed25519 key)
// and
//   untrusted comment: signature from minisign secret key
//   RUR...                       (Base64: "ED" or "Ed", 8-byte key id, 64-byte signature)
//   trusted comment: timestamp:1700000000	file:app.exe
//   ...                          (Base64: 64-byte global signature)
// Line ends may be "\n" or "\r\n"; only empty lines may follow. The update flow gets both
// files as the Base64 of their whole text; decode_* take that form.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace nolt::update {

inline constexpr std::string_view minisign_invalid_encoding = "Invalid encoding in minisign data";
inline constexpr std::string_view minisign_unexpected_algorithm = "Unexpected signature algorithm";
inline constexpr std::string_view minisign_unsupported_algorithm =
    "This signature algorithm is not supported by this implementation";

using KeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true; // "ED": signs the BLAKE2b-512 digest; "Ed": signs the file itself
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment; // the bytes after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

std::expected<MinisignPublicKey, std::string> read_public_key(std::string_view text);
std::expected<MinisignSignature, std::string> read_signature(std::string_view text);

// From the Base64 of the whole file text (standard alphabet, padded); the decoded bytes must
// be UTF-8 text.
std::expected<MinisignPublicKey, std::string> decode_public_key(std::string_view base64);
std::expected<MinisignSignature, std::string> decode_signature(std::string_view base64);

} // namespace nolt::update
