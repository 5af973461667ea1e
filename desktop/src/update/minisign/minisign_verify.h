#pragma once
// Verifying a file against a minisign signature with libsodium (Ed25519, BLAKE2b-512), and the
// rule that a trusted comment naming a version must name the announced one.

#include "minisign/minisign_files.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace nolt::update {

inline constexpr std::string_view minisign_different_key =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view minisign_verification_failed =
    "The signature verification failed";

// Key id first, then the signature over the content (its BLAKE2b-512 digest for "ED", the
// content itself for the legacy "Ed"), then the global signature over the signature and the
// trusted comment. The content is read where it lies (a download is a read-only mapping of its
// file): a legacy signature over a large installer needs no copy of it in memory.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 std::span<const std::uint8_t> content);

// The first TAB-separated field of the trusted comment that begins with "version:" must name
// `announced`: as equal semantic versions (build part included, leading 'v's of the field
// ignored) when both parse, else byte for byte. A comment without such a field passes.
std::expected<void, std::string> check_signed_version(std::string_view trusted_comment,
                                                      std::string_view announced);

} // namespace nolt::update
