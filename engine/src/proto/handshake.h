#pragma once
// The host side of the pairing handshake, as pure code: frames in, frames out, no sockets.
// The connection layer reads each frame (read_handshake_frame), hands its payload to the next
// step and writes what the step returns.

#include "crypto/bytes.h"
#include "crypto/p256_private_key.h"
#include "crypto/p256_public_key.h"
#include "crypto/random_source.h"
#include "proto/frame.h"
#include "proto/key_schedule.h"
#include "proto/protocol_error.h"

#include <expected>
#include <optional>
#include <string>

namespace nolt::proto {

// Who the headset says it is; its key has signed the transcript once the handshake succeeds.
struct PeerIdentity {
    std::string device_id;
    std::string device_name;
    Bytes identity_key; // DER SubjectPublicKeyInfo as the headset sent it (Base64-decoded)
};

// The results of the key schedule.
struct Established {
    std::string sas; // six digits
    SessionKeys keys;
    Transcript transcript{};
};

enum class HandshakeState { fresh, committed, keyed, authenticated };

// One step of the state machine: the encoded frame to write (empty after CLIENT_AUTH), and,
// after CLIENT_AUTH, the authenticated peer.
struct HandshakeStep {
    Bytes reply_frame;
    std::optional<PeerIdentity> peer;
};

class Handshake {
  public:
    // Draws the ephemeral secret: 32 random bytes, drawn again until they form a scalar in
    // 1 ... n-1. `host_key` and `random` must outlive the handshake.
    Handshake(std::string host_device_id, std::string host_device_name,
              const P256PrivateKey& host_key, crypto::RandomSource& random);
    Handshake(Handshake&&) noexcept = default;
    ~Handshake();

    // COMMIT -> the HOST_HELLO payload.
    std::expected<Bytes, ProtocolError> handle_commit(ByteView payload);
    // CLIENT_HELLO -> the HOST_AUTH payload (the host's DER signature).
    std::expected<Bytes, ProtocolError> handle_client_hello(ByteView payload);
    // CLIENT_AUTH -> the headset's identity, moved out of the state.
    std::expected<PeerIdentity, ProtocolError> handle_client_auth(ByteView payload);

    HandshakeState state() const;
    // The frame the next step needs; none once authenticated.
    std::optional<HandshakeFrameType> awaited_frame() const;

    // Runs the step for a whole frame body (type byte and payload) as read_frame returns it.
    // A frame of another type than awaited gives UnexpectedMessage("type 0x.. while waiting
    // for ...").
    std::expected<HandshakeStep, ProtocolError> handle_frame(ByteView body);

    // The SAS and session keys; present from a successful CLIENT_HELLO on.
    const std::optional<Established>& established() const { return established_; }
    std::optional<Established> take_established();

  private:
    std::string host_device_id_;
    std::string host_device_name_;
    const P256PrivateKey* host_key_; // not owned: the host identity outlives the handshake
    crypto::RandomSource* random_;   // not owned
    P256PrivateKey ephemeral_secret_;

    std::optional<crypto::Sha256Digest> commitment_;
    std::optional<Bytes> host_hello_;
    std::optional<crypto::P256PublicKey> client_key_; // read once, used for CLIENT_AUTH
    std::optional<Established> established_;
    std::optional<PeerIdentity> peer_;
    HandshakeState state_ = HandshakeState::fresh;
};

// The host's handshake state for one new connection.
Handshake new_handshake(std::string host_device_id, std::string host_device_name,
                        const P256PrivateKey& host_key, crypto::RandomSource& random);

// A fresh ephemeral P-256 key from 32-byte draws of `random` (redrawn until 1 <= d < n).
P256PrivateKey new_ephemeral_key(crypto::RandomSource& random);

} // namespace nolt::proto
