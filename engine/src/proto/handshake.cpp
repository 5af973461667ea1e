#include "proto/handshake.h"

#include "core/base64.h"
#include "core/records.h"
#include "crypto/ecdh.h"
#include "crypto/ecdsa.h"
#include "crypto/internal_fault.h"
#include "crypto/p256_group.h"

#include <openssl/crypto.h>

#include <string_view>

namespace nolt::proto {

namespace {

constexpr std::size_t commitment_size = 32;
constexpr std::size_t nonce_size = 32;

std::string_view as_text(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct DecodedHelloFields {
    Bytes identity_key;
    Bytes ephemeral_key;
};

std::expected<DecodedHelloFields, ProtocolError> decode_hello_fields(const Hello& hello) {
    auto identity = base64_decode(hello.identity_key);
    if (!identity)
        return std::unexpected(ProtocolError::malformed("hello fields"));
    auto ephemeral = base64_decode(hello.ephemeral_key);
    if (!ephemeral)
        return std::unexpected(ProtocolError::malformed("hello fields"));
    auto nonce = base64_decode(hello.nonce);
    if (!nonce || nonce->size() != nonce_size) {
        return std::unexpected(ProtocolError::malformed("hello fields"));
    }
    return DecodedHelloFields{std::move(*identity), std::move(*ephemeral)};
}

} // namespace

P256PrivateKey new_ephemeral_key(crypto::RandomSource& random) {
    crypto::Scalar scalar{};
    do {
        random.fill(scalar);
    } while (!crypto::is_valid_p256_scalar(scalar));
    auto key = P256PrivateKey::from_scalar(scalar);
    OPENSSL_cleanse(scalar.data(), scalar.size());
    if (!key)
        crypto::internal_fault("ephemeral key: " + key.error());
    return std::move(*key);
}

Handshake::Handshake(std::string host_device_id, std::string host_device_name,
                     const P256PrivateKey& host_key, crypto::RandomSource& random)
    : host_device_id_(std::move(host_device_id)), host_device_name_(std::move(host_device_name)),
      host_key_(&host_key), random_(&random), ephemeral_secret_(new_ephemeral_key(random)) {}

Handshake::~Handshake() {
    if (established_) {
        OPENSSL_cleanse(established_->keys.c2s.data(), established_->keys.c2s.size());
        OPENSSL_cleanse(established_->keys.s2c.data(), established_->keys.s2c.size());
    }
}

Handshake new_handshake(std::string host_device_id, std::string host_device_name,
                        const P256PrivateKey& host_key, crypto::RandomSource& random) {
    return Handshake(std::move(host_device_id), std::move(host_device_name), host_key, random);
}

std::expected<Bytes, ProtocolError> Handshake::handle_commit(ByteView payload) {
    if (commitment_)
        return std::unexpected(ProtocolError::unexpected_message("duplicate COMMIT"));
    if (payload.size() != commitment_size) {
        return std::unexpected(ProtocolError::malformed("commit length"));
    }
    commitment_.emplace();
    std::copy(payload.begin(), payload.end(), commitment_->begin());
    state_ = HandshakeState::committed;

    std::array<std::uint8_t, nonce_size> nonce{};
    random_->fill(nonce);
    Hello hello;
    hello.protocol = 1;
    hello.device_id = host_device_id_;
    hello.device_name = host_device_name_;
    hello.identity_key = base64_encode(crypto::public_spki(*host_key_));
    hello.ephemeral_key = base64_encode(crypto::public_spki(ephemeral_secret_));
    hello.nonce = base64_encode(nonce);
    const std::string text = write_hello(hello);
    host_hello_ = Bytes(text.begin(), text.end());
    return *host_hello_;
}

std::expected<Bytes, ProtocolError> Handshake::handle_client_hello(ByteView payload) {
    // Once authenticated the caller may have taken `established`; the step stays closed.
    if (!commitment_ || !host_hello_ || established_ || state_ == HandshakeState::authenticated) {
        return std::unexpected(ProtocolError::unexpected_message("CLIENT_HELLO"));
    }
    if (crypto::sha256(payload) != *commitment_) {
        return std::unexpected(ProtocolError::commitment_mismatch());
    }
    auto hello = parse_hello(as_text(payload));
    if (!hello)
        return std::unexpected(ProtocolError::malformed("hello json: " + hello.error().text()));
    if (hello->protocol != 1)
        return std::unexpected(ProtocolError::unsupported_version(hello->protocol));
    auto fields = decode_hello_fields(*hello);
    if (!fields)
        return std::unexpected(fields.error());
    auto identity_key = crypto::read_spki_key(fields->identity_key);
    if (!identity_key)
        return std::unexpected(ProtocolError::malformed("hello keys: " + identity_key.error()));
    auto ephemeral_key = crypto::read_spki_key(fields->ephemeral_key);
    if (!ephemeral_key) {
        return std::unexpected(ProtocolError::malformed("hello keys: " + ephemeral_key.error()));
    }

    const Transcript transcript = transcript_hash(payload, *host_hello_);
    crypto::SharedSecret shared = crypto::ecdh_p256(ephemeral_secret_, *ephemeral_key);
    established_ = Established{comparison_code(transcript), derive_session_keys(transcript, shared),
                               transcript};
    OPENSSL_cleanse(shared.data(), shared.size());
    peer_ = PeerIdentity{hello->device_id, hello->device_name, std::move(fields->identity_key)};
    client_key_ = std::move(*identity_key);
    state_ = HandshakeState::keyed;
    return crypto::sign_p256(*host_key_, host_signature_message(transcript));
}

std::expected<PeerIdentity, ProtocolError> Handshake::handle_client_auth(ByteView payload) {
    if (!established_ || !client_key_ || !peer_) {
        return std::unexpected(ProtocolError::unexpected_message("CLIENT_AUTH"));
    }
    const Bytes message = client_signature_message(established_->transcript);
    if (!crypto::verify_p256(*client_key_, message, payload)) {
        return std::unexpected(ProtocolError::bad_signature());
    }
    PeerIdentity peer = std::move(*peer_);
    peer_.reset();
    state_ = HandshakeState::authenticated;
    return peer;
}

HandshakeState Handshake::state() const {
    return state_;
}

std::optional<HandshakeFrameType> Handshake::awaited_frame() const {
    switch (state()) {
    case HandshakeState::fresh:
        return HandshakeFrameType::commit;
    case HandshakeState::committed:
        return HandshakeFrameType::client_hello;
    case HandshakeState::keyed:
        return HandshakeFrameType::client_auth;
    case HandshakeState::authenticated:
        return std::nullopt;
    }
    return std::nullopt;
}

std::expected<HandshakeStep, ProtocolError> Handshake::handle_frame(ByteView body) {
    const auto awaited = awaited_frame();
    if (!awaited) {
        // Nothing more belongs to the handshake; the caller has switched to records.
        return std::unexpected(ProtocolError::unexpected_message("handshake already finished"));
    }
    auto payload = handshake_payload(body, *awaited);
    if (!payload)
        return std::unexpected(payload.error());
    switch (*awaited) {
    case HandshakeFrameType::commit: {
        auto hello = handle_commit(*payload);
        if (!hello)
            return std::unexpected(hello.error());
        return HandshakeStep{
            encode_frame(static_cast<std::uint8_t>(HandshakeFrameType::host_hello), *hello), {}};
    }
    case HandshakeFrameType::client_hello: {
        auto signature = handle_client_hello(*payload);
        if (!signature)
            return std::unexpected(signature.error());
        return HandshakeStep{
            encode_frame(static_cast<std::uint8_t>(HandshakeFrameType::host_auth), *signature), {}};
    }
    case HandshakeFrameType::client_auth: {
        auto peer = handle_client_auth(*payload);
        if (!peer)
            return std::unexpected(peer.error());
        return HandshakeStep{{}, std::move(*peer)};
    }
    default:
        break;
    }
    return std::unexpected(ProtocolError::unexpected_message("handshake"));
}

std::optional<Established> Handshake::take_established() {
    std::optional<Established> out = std::move(established_);
    established_.reset();
    return out;
}

} // namespace nolt::proto
