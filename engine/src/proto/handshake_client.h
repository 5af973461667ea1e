#pragma once
// The headset side of the pairing handshake. The engine never runs it; tests and benchmarks
// use it to drive the host side through complete handshakes.

#include "crypto/bytes.h"
#include "crypto/p256_private_key.h"
#include "crypto/random_source.h"
#include "proto/handshake.h"
#include "proto/protocol_error.h"

#include <expected>
#include <optional>
#include <string>

namespace nolt::proto {

class ClientHandshake {
  public:
    // Builds the CLIENT_HELLO at once (fresh ephemeral key and nonce), so it can be committed.
    ClientHandshake(std::string device_id, std::string device_name, const P256PrivateKey& identity,
                    crypto::RandomSource& random);

    // COMMIT payload: SHA-256 of the CLIENT_HELLO payload.
    crypto::Sha256Digest commitment() const;
    const Bytes& client_hello() const { return client_hello_; }
    const P256PrivateKey& ephemeral_key() const { return ephemeral_; }

    // HOST_HELLO: keeps it for the transcript and derives the keys and the SAS.
    std::expected<void, ProtocolError> handle_host_hello(ByteView payload);
    // HOST_AUTH: checks the host's signature and returns the CLIENT_AUTH payload.
    std::expected<Bytes, ProtocolError> handle_host_auth(ByteView payload);

    const std::optional<Established>& established() const { return established_; }
    // The host's identity key (DER SPKI) from its hello.
    const Bytes& host_identity_key() const { return host_identity_key_; }

  private:
    const P256PrivateKey* identity_; // not owned
    P256PrivateKey ephemeral_;
    Bytes client_hello_;
    Bytes host_identity_key_;
    std::optional<Established> established_;
};

} // namespace nolt::proto
