#include "proto/key_schedule.h"

#include "crypto/hmac_sha256.h"
#include "proto/byte_order.h"
#include "proto/labels.h"

#include <fmt/format.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <array>

namespace nolt::proto {

namespace {

crypto::AesGcmKey expand_key(ByteView prk, std::string_view label) {
    crypto::Bytes okm = crypto::hkdf_expand(prk, crypto::as_bytes(label), crypto::aes_gcm_key_size);
    crypto::AesGcmKey key{};
    std::copy(okm.begin(), okm.end(), key.begin());
    OPENSSL_cleanse(okm.data(), okm.size());
    return key;
}

Bytes labelled(std::string_view label, const Transcript& transcript) {
    Bytes message(label.begin(), label.end());
    message.insert(message.end(), transcript.begin(), transcript.end());
    return message;
}

} // namespace

Transcript transcript_hash(ByteView client_hello, ByteView host_hello) {
    std::array<std::uint8_t, 4> client_length{};
    std::array<std::uint8_t, 4> host_length{};
    put_be32(client_length.data(), static_cast<std::uint32_t>(client_hello.size()));
    put_be32(host_length.data(), static_cast<std::uint32_t>(host_hello.size()));
    return crypto::Sha256()
        .update(crypto::as_bytes(protocol_tag))
        .update(client_length)
        .update(client_hello)
        .update(host_length)
        .update(host_hello)
        .finish();
}

SessionKeys derive_session_keys(const Transcript& transcript, const crypto::SharedSecret& shared) {
    crypto::Sha256Digest prk = crypto::hkdf_extract(transcript, shared);
    SessionKeys keys{expand_key(prk, client_to_host_key_label),
                     expand_key(prk, host_to_client_key_label)};
    OPENSSL_cleanse(prk.data(), prk.size());
    return keys;
}

std::string comparison_code_from_digest(const crypto::Sha256Digest& digest) {
    const std::uint32_t number = get_be32(digest.data());
    return fmt::format("{:06}", number % 1000000);
}

std::string comparison_code(const Transcript& transcript) {
    return comparison_code_from_digest(crypto::Sha256()
                                           .update(crypto::as_bytes(comparison_code_label))
                                           .update(transcript)
                                           .finish());
}

Bytes host_signature_message(const Transcript& transcript) {
    return labelled(host_signature_label, transcript);
}

Bytes client_signature_message(const Transcript& transcript) {
    return labelled(client_signature_label, transcript);
}

} // namespace nolt::proto
