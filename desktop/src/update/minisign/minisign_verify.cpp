/*
 * Checks a downloaded file against a minisign signature, and checks that a trusted comment's
 * version field names the announced version. verify_minisign first compares key ids. It then
 * verifies the Ed25519 signature over either the raw content or its BLAKE2b digest, and finally
 * the global signature over the signature bytes followed by the trusted comment; any failed step
 * ends the check with its error. check_signed_version walks the TAB-separated fields of the
 * trusted comment and compares only the first "version:" field with the announced text. libsodium
 * is initialised lazily, once, before the first verification.
 */
#include "minisign/minisign_verify.h"

#include "version/semver.h"

#include <sodium.h>

#include <array>
#include <vector>

namespace nolt::update {

namespace {

// Copies the message into an owned string, so string_view constants such as minisign_different_key
// can be returned as errors.
std::unexpected<std::string> failure(std::string_view text) {
    return std::unexpected(std::string(text));
}

bool sodium_ready() {
    // The static local runs sodium_init a single time, with thread-safe initialisation by C++
    // rules; every later call returns the stored outcome, so a failed initialisation stays failed
    // for the whole process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 std::span<const std::uint8_t> content) {
    if (!sodium_ready())
        return std::unexpected("libsodium could not be initialised");
    // Comparing key ids first gives the distinct "different key" error instead of a generic
    // verification failure when another key made the signature.
    if (signature.key_id != key.key_id)
        return failure(minisign_different_key);

    // Sized for the largest generic-hash output, 64 bytes, which is the BLAKE2b-512 digest that a
    // prehashed signature covers.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    std::span<const std::uint8_t> message = content;
    if (signature.prehashed) {
        // Unkeyed hash (null key, length 0) of the whole content, filling all 64 digest bytes.
        crypto_generichash(digest.data(), digest.size(), content.data(), content.size(), nullptr,
                           0);
        message = digest;
    }
    if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                    key.key.data()) != 0)
        return failure(minisign_verification_failed);

    // The global signature covers the content signature immediately followed by the trusted
    // comment, so an altered trusted comment fails here even after the content signature passed.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.key.data()) != 0)
        return failure(minisign_verification_failed);
    return {};
}

std::expected<void, std::string> check_signed_version(std::string_view trusted_comment,
                                                      std::string_view announced) {
    constexpr std::string_view prefix = "version:";
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = trusted_comment.find('\t', start);
        const std::string_view field = trusted_comment.substr(
            start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
        if (field.starts_with(prefix)) {
            const std::string_view signed_version = field.substr(prefix.size());
            auto a = parse_version(strip_leading_v(signed_version));
            auto b = parse_version(announced);
            const bool same = (a && b) ? *a == *b : signed_version == announced;
            if (same)
                return {};
            return std::unexpected(
                "The update was signed for version " + std::string(signed_version) +
                " but the update endpoint announced version " + std::string(announced) +
                ". The endpoint response may have been tampered with to force installing a "
                "different release.");
        }
        if (tab == std::string_view::npos)
            return {};
        start = tab + 1;
    }
}

} // namespace nolt::update
