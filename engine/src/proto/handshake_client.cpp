#include "proto/handshake_client.h"

#include "core/base64.h"
#include "core/records.h"
#include "crypto/ecdh.h"
#include "crypto/ecdsa.h"
#include "crypto/p256_public_key.h"

#include <array>

namespace nolt::proto {

namespace {
std::string_view as_text(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
} // namespace

ClientHandshake::ClientHandshake(std::string device_id, std::string device_name,
                                 const P256PrivateKey& identity, crypto::RandomSource& random)
    : identity_(&identity), ephemeral_(new_ephemeral_key(random)) {
    std::array<std::uint8_t, 32> nonce{};
    random.fill(nonce);
    Hello hello;
    hello.protocol = 1;
    hello.device_id = std::move(device_id);
    hello.device_name = std::move(device_name);
    hello.identity_key = base64_encode(crypto::public_spki(identity));
    hello.ephemeral_key = base64_encode(crypto::public_spki(ephemeral_));
    hello.nonce = base64_encode(nonce);
    const std::string text = write_hello(hello);
    client_hello_ = Bytes(text.begin(), text.end());
}

crypto::Sha256Digest ClientHandshake::commitment() const {
    return crypto::sha256(client_hello_);
}

std::expected<void, ProtocolError> ClientHandshake::handle_host_hello(ByteView payload) {
    auto hello = parse_hello(as_text(payload));
    if (!hello)
        return std::unexpected(ProtocolError::malformed("hello json: " + hello.error().text()));
    if (hello->protocol != 1)
        return std::unexpected(ProtocolError::unsupported_version(hello->protocol));
    auto identity = base64_decode(hello->identity_key);
    auto ephemeral = base64_decode(hello->ephemeral_key);
    if (!identity || !ephemeral)
        return std::unexpected(ProtocolError::malformed("hello fields"));
    auto host_ephemeral = crypto::read_spki_key(*ephemeral);
    if (!host_ephemeral || !crypto::read_spki_key(*identity)) {
        return std::unexpected(ProtocolError::malformed("hello keys"));
    }
    const Transcript transcript = transcript_hash(client_hello_, payload);
    const crypto::SharedSecret shared = crypto::ecdh_p256(ephemeral_, *host_ephemeral);
    established_ = Established{comparison_code(transcript), derive_session_keys(transcript, shared),
                               transcript};
    host_identity_key_ = std::move(*identity);
    return {};
}

std::expected<Bytes, ProtocolError> ClientHandshake::handle_host_auth(ByteView payload) {
    if (!established_)
        return std::unexpected(ProtocolError::unexpected_message("HOST_AUTH"));
    auto host_key = crypto::read_spki_key(host_identity_key_);
    if (!host_key || !crypto::verify_p256(
                         *host_key, host_signature_message(established_->transcript), payload)) {
        return std::unexpected(ProtocolError::bad_signature());
    }
    return crypto::sign_p256(*identity_, client_signature_message(established_->transcript));
}

} // namespace nolt::proto
