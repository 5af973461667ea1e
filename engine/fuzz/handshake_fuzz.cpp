// Fuzzes what an unauthenticated peer controls: frame lengths and types, the COMMIT and
// CLIENT_HELLO payloads (JSON, Base64, keys) and the CLIENT_AUTH signature.
// The first input byte picks the entry point; the rest is the peer's bytes.

#include "core/records.h"
#include "crypto/ecdsa_signature.h"
#include "crypto/p256_public_key.h"
#include "crypto/random_source.h"
#include "crypto/sha256.h"
#include "proto/frame.h"
#include "proto/handshake.h"
#include "proto/handshake_client.h"
#include "proto/record_cipher.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace nolt;

const P256PrivateKey& host_key() {
    static const P256PrivateKey key = [] {
        std::uint8_t scalar[32] = {};
        scalar[31] = 0x2a;
        auto made = P256PrivateKey::from_scalar(scalar);
        if (!made)
            std::abort();
        return std::move(*made);
    }();
    return key;
}

// A raw byte stream of frames, fed through the state machine as the connection layer would.
void fuzz_frames(crypto::ByteView input) {
    crypto::DeterministicRandom random(1);
    proto::Handshake handshake = proto::new_handshake("host", "Host", host_key(), random);
    proto::MemoryByteStream stream(input);
    while (true) {
        auto body = proto::read_frame(stream, proto::handshake_frame_limit);
        if (!body)
            return;
        if (!handshake.handle_frame(*body))
            return;
    }
}

// A CLIENT_HELLO whose commitment matches, so parsing, Base64 and key reading are reached.
void fuzz_client_hello(crypto::ByteView input) {
    crypto::DeterministicRandom random(2);
    proto::Handshake handshake = proto::new_handshake("host", "Host", host_key(), random);
    if (!handshake.handle_commit(crypto::sha256(input)))
        std::abort();
    (void)handshake.handle_client_hello(input);
}

// A CLIENT_AUTH signature after a genuine hello.
void fuzz_client_auth(crypto::ByteView input) {
    crypto::DeterministicRandom random(3);
    // The headset's identity key does not matter here; the host key saves making another.
    proto::ClientHandshake headset("headset", "Headset", host_key(), random);
    proto::Handshake handshake = proto::new_handshake("host", "Host", host_key(), random);
    auto hello = handshake.handle_commit(headset.commitment());
    if (!hello || !handshake.handle_client_hello(headset.client_hello()))
        std::abort();
    (void)handshake.handle_client_auth(input);
}

void fuzz_readers(crypto::ByteView input) {
    (void)parse_hello(std::string_view(reinterpret_cast<const char*>(input.data()), input.size()));
    (void)crypto::read_spki_key(input);
    (void)crypto::parse_der_signature(input);
    crypto::AesGcmKey key{};
    proto::RecordCipher opener(key);
    (void)opener.open_record(input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const crypto::ByteView input(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        fuzz_frames(input);
        break;
    case 1:
        fuzz_client_hello(input);
        break;
    case 2:
        fuzz_client_auth(input);
        break;
    default:
        fuzz_readers(input);
        break;
    }
    return 0;
}
