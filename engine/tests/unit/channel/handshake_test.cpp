// The host side of the pairing handshake: complete runs, every error row, frames and the SAS.

#include "core/base64.h"
#include "core/records.h"
#include "crypto/ecdsa.h"
#include "proto/handshake.h"
#include "proto/handshake_client.h"
#include "proto/key_schedule.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace nolt::proto {
namespace {

using test::hex;
using test::unhex;

constexpr std::string_view host_scalar =
    "1f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a79881f2e3d4c5b6a7988";
constexpr std::string_view client_scalar =
    "0badc0de0badc0de0badc0de0badc0de0badc0de0badc0de0badc0de0badc0de";
constexpr std::string_view client_ephemeral_scalar =
    "5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e5ca1ab1e";

// The body read_frame would return for an encoded frame (length prefix dropped).
Bytes body_of(const Bytes& frame) {
    return Bytes(frame.begin() + 4, frame.end());
}
Bytes frame_body(HandshakeFrameType type, ByteView payload) {
    return body_of(encode_frame(static_cast<std::uint8_t>(type), payload));
}

class HandshakeTest : public ::testing::Test {
  protected:
    P256PrivateKey host_key = test::key_from_hex(host_scalar);
    P256PrivateKey client_key = test::key_from_hex(client_scalar);
    crypto::DeterministicRandom host_random{1};
    crypto::DeterministicRandom client_random{2};

    Handshake host() { return new_handshake("host-id-1", "Desk PC", host_key, host_random); }
    ClientHandshake client() {
        return ClientHandshake("headset-7", "Quest", client_key, client_random);
    }

    // A hello as a headset would send it, with fields that tests can edit.
    Hello client_hello_fields() {
        Hello hello;
        hello.device_id = "headset-7";
        hello.device_name = "Quest";
        hello.identity_key = base64_encode(client_key.public_key_der());
        hello.ephemeral_key =
            base64_encode(test::key_from_hex(client_ephemeral_scalar).public_key_der());
        hello.nonce = base64_encode(Bytes(32, 0x5a));
        return hello;
    }

    // Commits to `client_hello`, sends it, and returns the error (none on success).
    std::optional<ProtocolError> client_hello_error(const Bytes& client_hello) {
        Handshake handshake = host();
        EXPECT_TRUE(handshake.handle_commit(crypto::sha256(client_hello)));
        auto result = handshake.handle_client_hello(client_hello);
        if (result)
            return std::nullopt;
        EXPECT_FALSE(handshake.established());
        EXPECT_EQ(handshake.state(), HandshakeState::committed);
        return result.error();
    }

    // A host and headset that have exchanged COMMIT, both hellos and HOST_AUTH.
    struct Keyed {
        Handshake host;
        ClientHandshake headset;
        Bytes host_hello;
        Bytes host_auth;
    };
    Keyed keyed() {
        Keyed k{host(), client(), {}, {}};
        auto hello = k.host.handle_commit(k.headset.commitment());
        EXPECT_TRUE(hello);
        k.host_hello = *hello;
        EXPECT_TRUE(k.headset.handle_host_hello(*hello));
        auto auth = k.host.handle_client_hello(k.headset.client_hello());
        EXPECT_TRUE(auth) << auth.error().text();
        k.host_auth = *auth;
        return k;
    }
};

Bytes text_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

TEST_F(HandshakeTest, CompleteHandshakeThroughFramesAgreesOnKeysAndSas) {
    Handshake handshake = host();
    ClientHandshake headset = client();
    EXPECT_EQ(handshake.awaited_frame(), HandshakeFrameType::commit);

    auto step1 =
        handshake.handle_frame(frame_body(HandshakeFrameType::commit, headset.commitment()));
    ASSERT_TRUE(step1) << step1.error().text();
    EXPECT_EQ(handshake.state(), HandshakeState::committed);
    const Bytes host_hello_body = body_of(step1->reply_frame);
    ASSERT_EQ(host_hello_body[0], 2);
    ASSERT_TRUE(headset.handle_host_hello(ByteView(host_hello_body).subspan(1)));

    auto step2 = handshake.handle_frame(
        frame_body(HandshakeFrameType::client_hello, headset.client_hello()));
    ASSERT_TRUE(step2) << step2.error().text();
    EXPECT_EQ(handshake.state(), HandshakeState::keyed);
    const Bytes host_auth_body = body_of(step2->reply_frame);
    ASSERT_EQ(host_auth_body[0], 4);
    EXPECT_LE(host_auth_body.size() - 1, 72u);
    auto client_auth = headset.handle_host_auth(ByteView(host_auth_body).subspan(1));
    ASSERT_TRUE(client_auth) << client_auth.error().text();

    auto step3 = handshake.handle_frame(frame_body(HandshakeFrameType::client_auth, *client_auth));
    ASSERT_TRUE(step3) << step3.error().text();
    EXPECT_TRUE(step3->reply_frame.empty());
    ASSERT_TRUE(step3->peer);
    EXPECT_EQ(step3->peer->device_id, "headset-7");
    EXPECT_EQ(step3->peer->device_name, "Quest");
    EXPECT_EQ(step3->peer->identity_key, client_key.public_key_der());
    EXPECT_EQ(handshake.state(), HandshakeState::authenticated);
    EXPECT_FALSE(handshake.awaited_frame());

    auto established = handshake.take_established();
    ASSERT_TRUE(established);
    ASSERT_TRUE(headset.established());
    EXPECT_EQ(established->sas, headset.established()->sas);
    EXPECT_EQ(established->sas.size(), 6u);
    EXPECT_EQ(established->keys.c2s, headset.established()->keys.c2s);
    EXPECT_EQ(established->keys.s2c, headset.established()->keys.s2c);
    EXPECT_NE(established->keys.c2s, established->keys.s2c);

    // Nothing more is part of the handshake, and a late CLIENT_HELLO cannot re-key it.
    EXPECT_FALSE(handshake.handle_frame(frame_body(HandshakeFrameType::client_auth, *client_auth)));
    EXPECT_EQ(handshake.handle_client_hello(headset.client_hello()).error(),
              ProtocolError::unexpected_message("CLIENT_HELLO"));
}

TEST_F(HandshakeTest, HostHelloIsCompactWithFreshUncompressedKeysAndNonce) {
    Handshake handshake = host();
    auto hello_bytes = handshake.handle_commit(Bytes(32, 1));
    ASSERT_TRUE(hello_bytes);
    const std::string text(hello_bytes->begin(), hello_bytes->end());
    EXPECT_TRUE(text.starts_with(
        R"({"protocol":1,"deviceId":"host-id-1","deviceName":"Desk PC","identityKey":")"))
        << text;
    EXPECT_EQ(text.find(' ', text.find("Desk PC") + 8), std::string::npos);
    auto hello = parse_hello(text);
    ASSERT_TRUE(hello);
    EXPECT_EQ(base64_decode(hello->identity_key).value(), host_key.public_key_der());
    EXPECT_EQ(base64_decode(hello->identity_key)->size(), 91u);
    EXPECT_EQ(base64_decode(hello->ephemeral_key)->size(), 91u);
    EXPECT_EQ(base64_decode(hello->nonce)->size(), 32u);

    // Another handshake: another ephemeral key and nonce.
    Handshake second = host();
    auto other = parse_hello(
        std::string_view(reinterpret_cast<const char*>(second.handle_commit(Bytes(32, 1))->data()),
                         hello_bytes->size()));
    ASSERT_TRUE(other);
    EXPECT_NE(other->ephemeral_key, hello->ephemeral_key);
    EXPECT_NE(other->nonce, hello->nonce);
}

TEST_F(HandshakeTest, EphemeralScalarsOutsideTheGroupAreDrawnAgain) {
    // First draw n itself (too large), then zero, then a usable scalar.
    Bytes script = unhex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    script.insert(script.end(), 32, 0x00);
    const Bytes good = unhex(client_ephemeral_scalar);
    script.insert(script.end(), good.begin(), good.end());
    script.insert(script.end(), 32, 0x77); // the nonce
    crypto::ScriptedRandom random(script);
    Handshake handshake = new_handshake("h", "n", host_key, random);
    auto hello = parse_hello([&] {
        auto bytes = handshake.handle_commit(Bytes(32, 0)).value();
        return std::string(bytes.begin(), bytes.end());
    }());
    ASSERT_TRUE(hello);
    EXPECT_EQ(base64_decode(hello->ephemeral_key).value(),
              test::key_from_hex(client_ephemeral_scalar).public_key_der());
    EXPECT_EQ(random.remaining(), 0u);
}

TEST_F(HandshakeTest, CommitAndOrderErrors) {
    struct Case {
        const char* what;
        std::function<std::optional<ProtocolError>(Handshake&)> run;
        ProtocolError expected;
    };
    const Case cases[] = {
        {"commit of 31 bytes", [](Handshake& h) { return h.handle_commit(Bytes(31, 0)).error(); },
         ProtocolError::malformed("commit length")},
        {"commit of 33 bytes", [](Handshake& h) { return h.handle_commit(Bytes(33, 0)).error(); },
         ProtocolError::malformed("commit length")},
        {"second commit",
         [](Handshake& h) {
             EXPECT_TRUE(h.handle_commit(Bytes(32, 0)));
             return h.handle_commit(Bytes(32, 0)).error();
         },
         ProtocolError::unexpected_message("duplicate COMMIT")},
        {"client hello before commit",
         [](Handshake& h) { return h.handle_client_hello(text_bytes("{}")).error(); },
         ProtocolError::unexpected_message("CLIENT_HELLO")},
        {"client auth before client hello",
         [](Handshake& h) {
             EXPECT_TRUE(h.handle_commit(Bytes(32, 0)));
             return h.handle_client_auth(Bytes(8, 0)).error();
         },
         ProtocolError::unexpected_message("CLIENT_AUTH")},
        {"frame of the wrong type",
         [](Handshake& h) {
             EXPECT_TRUE(h.handle_frame(frame_body(HandshakeFrameType::commit, Bytes(32, 0))));
             return h.handle_frame(frame_body(HandshakeFrameType::commit, Bytes(32, 0))).error();
         },
         ProtocolError::unexpected_message("type 0x01 while waiting for CLIENT_HELLO")},
        {"host frame type sent by the headset",
         [](Handshake& h) {
             return h.handle_frame(frame_body(HandshakeFrameType::host_auth, {})).error();
         },
         ProtocolError::unexpected_message("type 0x04 while waiting for COMMIT")},
        {"unknown frame type", [](Handshake& h) { return h.handle_frame(unhex("ab00")).error(); },
         ProtocolError::unexpected_message("type 0xab while waiting for COMMIT")},
    };
    for (const Case& c : cases) {
        Handshake handshake = host();
        EXPECT_EQ(c.run(handshake), c.expected) << c.what;
    }
}

TEST_F(HandshakeTest, ClientHelloErrors) {
    const std::string valid = write_hello(client_hello_fields());
    ASSERT_FALSE(client_hello_error(text_bytes(valid)));

    auto with = [&](std::function<void(Hello&)> edit) {
        Hello hello = client_hello_fields();
        edit(hello);
        return text_bytes(write_hello(hello));
    };
    const Bytes garbage_91 = Bytes(91, 0x30);
    struct Case {
        const char* what;
        Bytes client_hello;
        ProtocolErrorKind kind;
        std::string text; // whole text, or its beginning when it ends with "..."
    };
    const Case cases[] = {
        {"not json", text_bytes("hello"), ProtocolErrorKind::malformed,
         "malformed: hello json: ..."},
        {"missing nonce",
         text_bytes(
             R"({"protocol":1,"deviceId":"a","deviceName":"b","identityKey":"","ephemeralKey":""})"),
         ProtocolErrorKind::malformed, "malformed: hello json: ..."},
        {"protocol as float", text_bytes(std::string(valid).replace(12, 1, "1.0")),
         ProtocolErrorKind::malformed, "malformed: hello json: ..."},
        {"protocol 2", with([](Hello& h) { h.protocol = 2; }),
         ProtocolErrorKind::unsupported_version, "unsupported protocol version 2"},
        {"protocol 2 is checked before Base64", with([](Hello& h) {
             h.protocol = 2;
             h.nonce = "!!";
         }),
         ProtocolErrorKind::unsupported_version, "unsupported protocol version 2"},
        {"identity key without padding", with([](Hello& h) {
             while (h.identity_key.ends_with('='))
                 h.identity_key.pop_back();
         }),
         ProtocolErrorKind::malformed, "malformed: hello fields"},
        {"ephemeral key in URL-safe alphabet", with([](Hello& h) {
             h.ephemeral_key = base64_encode(Bytes(60, 0xfb));
             std::replace(h.ephemeral_key.begin(), h.ephemeral_key.end(), '+', '-');
         }),
         ProtocolErrorKind::malformed, "malformed: hello fields"},
        {"nonce of 31 bytes", with([](Hello& h) { h.nonce = base64_encode(Bytes(31, 1)); }),
         ProtocolErrorKind::malformed, "malformed: hello fields"},
        {"nonce of 33 bytes", with([](Hello& h) { h.nonce = base64_encode(Bytes(33, 1)); }),
         ProtocolErrorKind::malformed, "malformed: hello fields"},
        {"identity key not SPKI",
         with([&](Hello& h) { h.identity_key = base64_encode(garbage_91); }),
         ProtocolErrorKind::malformed, "malformed: hello keys: ..."},
        {"ephemeral key off the curve", with([&](Hello& h) {
             Bytes der = test::key_from_hex(client_ephemeral_scalar).public_key_der();
             der.back() ^= 1;
             h.ephemeral_key = base64_encode(der);
         }),
         ProtocolErrorKind::malformed, "malformed: hello keys: ..."},
    };
    for (const Case& c : cases) {
        auto error = client_hello_error(c.client_hello);
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->kind, c.kind) << c.what;
        if (c.text.ends_with("...")) {
            EXPECT_TRUE(error->text().starts_with(c.text.substr(0, c.text.size() - 3)))
                << c.what << ": " << error->text();
            EXPECT_GT(error->text().size(), c.text.size() - 3) << c.what;
        } else {
            EXPECT_EQ(error->text(), c.text) << c.what;
        }
    }
}

TEST_F(HandshakeTest, ClientHelloMustMatchTheCommitmentByteForByte) {
    const std::string valid = write_hello(client_hello_fields());
    const Bytes cases[] = {
        text_bytes(valid + " "), // only whitespace added
        text_bytes(std::string(valid).replace(valid.find("Quest"), 5, "Quesu")), // one byte
    };
    for (const Bytes& sent : cases) {
        Handshake handshake = host();
        ASSERT_TRUE(handshake.handle_commit(crypto::sha256(text_bytes(valid))));
        EXPECT_EQ(handshake.handle_client_hello(sent).error(),
                  ProtocolError::commitment_mismatch());
    }
}

TEST_F(HandshakeTest, CompressedHeadsetIdentityKeyIsAccepted) {
    // The client identity key in compressed SEC1 form, built from its uncompressed point.
    const Bytes der = client_key.public_key_der();
    const Bytes point(der.end() - 65, der.end());
    Bytes compressed = unhex("3039301306072a8648ce3d020106082a8648ce3d030107032200");
    compressed.push_back((point.back() & 1) ? 0x03 : 0x02);
    compressed.insert(compressed.end(), point.begin() + 1, point.begin() + 33);

    Hello hello = client_hello_fields();
    hello.identity_key = base64_encode(compressed);
    const Bytes client_hello = text_bytes(write_hello(hello));
    Handshake handshake = host();
    ASSERT_TRUE(handshake.handle_commit(crypto::sha256(client_hello)));
    ASSERT_TRUE(handshake.handle_client_hello(client_hello));

    const Transcript transcript = handshake.established()->transcript;
    const Bytes signature = crypto::sign_p256(client_key, client_signature_message(transcript));
    auto peer = handshake.handle_client_auth(signature);
    ASSERT_TRUE(peer) << peer.error().text();
    EXPECT_EQ(peer->identity_key, compressed); // kept as sent
}

TEST_F(HandshakeTest, ClientAuthErrors) {
    const P256PrivateKey stranger = test::key_from_hex(client_ephemeral_scalar);
    struct Case {
        const char* what;
        std::function<Bytes(const Transcript&)> signature;
    };
    const Case cases[] = {
        {"empty", [](const Transcript&) { return Bytes{}; }},
        {"garbage", [](const Transcript&) { return Bytes(70, 0x30); }},
        {"signed by another key",
         [&](const Transcript& t) {
             return crypto::sign_p256(stranger, client_signature_message(t));
         }},
        {"host label instead of client label",
         [&](const Transcript& t) {
             return crypto::sign_p256(client_key, host_signature_message(t));
         }},
        {"trailing byte after a good signature",
         [&](const Transcript& t) {
             Bytes s = crypto::sign_p256(client_key, client_signature_message(t));
             s.push_back(0);
             return s;
         }},
        {"r = 0", [](const Transcript&) { return unhex("3006020100020101"); }},
    };
    for (const Case& c : cases) {
        Keyed k = keyed();
        const Transcript transcript = k.host.established()->transcript;
        EXPECT_EQ(k.host.handle_client_auth(c.signature(transcript)).error(),
                  ProtocolError::bad_signature())
            << c.what;
        EXPECT_EQ(k.host.state(), HandshakeState::keyed) << c.what;
    }
    // The host signed before the headset proved anything: HOST_AUTH is already out.
    Keyed k = keyed();
    EXPECT_FALSE(k.host_auth.empty());
}

TEST_F(HandshakeTest, TwoHandshakesOfOneHeadsetGetDifferentKeys) {
    Keyed first = keyed();
    Keyed second = keyed();
    EXPECT_NE(first.host.established()->keys.c2s, second.host.established()->keys.c2s);
    EXPECT_NE(first.host.established()->keys.s2c, second.host.established()->keys.s2c);
    EXPECT_NE(first.host.established()->transcript, second.host.established()->transcript);
}

TEST(ComparisonCode, DigestExamples) {
    struct Case {
        const char* digest_head;
        const char* sas;
    };
    const Case cases[] = {
        {"0000002a", "000042"}, {"000f4240", "000000"}, {"ffffffff", "967295"},
        {"00000000", "000000"}, {"000f423f", "999999"},
    };
    for (const Case& c : cases) {
        crypto::Sha256Digest digest{};
        const Bytes head = unhex(c.digest_head);
        std::copy(head.begin(), head.end(), digest.begin());
        digest[4] = 0xee; // later bytes do not count
        EXPECT_EQ(comparison_code_from_digest(digest), c.sas) << c.digest_head;
    }
}

TEST_F(HandshakeTest, KeyScheduleAndSignaturesMatchPythonReference) {
    Keyed k = keyed();
    const Established& ours = *k.host.established();
    const auto answer = test::run_crosscheck({
        {"mode", "handshake"},
        {"client_hello", hex(k.headset.client_hello())},
        {"host_hello", hex(k.host_hello)},
        {"client_ephemeral_scalar", hex(k.headset.ephemeral_key().scalar())},
        {"client_identity_scalar", client_scalar},
        {"host_auth", hex(k.host_auth)},
    });
    ASSERT_FALSE(answer.is_null());
    EXPECT_EQ(answer["transcript"], hex(ours.transcript));
    EXPECT_EQ(answer["c2s"], hex(ours.keys.c2s));
    EXPECT_EQ(answer["s2c"], hex(ours.keys.s2c));
    EXPECT_EQ(answer["sas"], ours.sas);
    EXPECT_TRUE(answer["host_auth_valid"].get<bool>());
    EXPECT_EQ(answer["host_identity_der_len"], 91);

    // A signature made by Python's ECDSA (random nonce) is accepted by the host.
    auto peer = k.host.handle_client_auth(unhex(answer["client_auth"].get<std::string>()));
    ASSERT_TRUE(peer) << peer.error().text();
    EXPECT_EQ(peer->device_id, "headset-7");
}

} // namespace
} // namespace nolt::proto
