// Length-prefixed frames: encoding, the limit check and reading from a stream.

#include "proto/frame.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace nolt::proto {
namespace {

using test::hex;
using test::unhex;

Bytes prefix(std::uint32_t length) {
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

TEST(Frame, EncodesLengthTypeAndPayload) {
    EXPECT_EQ(hex(encode_frame(2, test::bytes_of("ab"))), "00000003026162");
    EXPECT_EQ(hex(encode_frame(5, {})), "0000000105");
}

TEST(Frame, LengthLimits) {
    struct Case {
        std::uint32_t length;
        std::uint32_t limit;
        bool accepted;
    };
    const Case cases[] = {
        {0, handshake_frame_limit, false},       {1, handshake_frame_limit, true},
        {65536, handshake_frame_limit, true},    {65537, handshake_frame_limit, false},
        {16777216, record_frame_limit, true},    {16777217, record_frame_limit, false},
        {0xffffffff, record_frame_limit, false},
    };
    for (const Case& c : cases) {
        Bytes bytes = prefix(c.length);
        MemoryByteStream stream(bytes); // no body: a refused length must not try to read one
        auto frame = read_frame(stream, c.limit);
        if (c.accepted) {
            ASSERT_FALSE(frame) << c.length;
            EXPECT_TRUE(std::holds_alternative<IoError>(frame.error())) << c.length;
        } else {
            ASSERT_FALSE(frame) << c.length;
            ASSERT_TRUE(std::holds_alternative<ProtocolError>(frame.error())) << c.length;
            EXPECT_EQ(std::get<ProtocolError>(frame.error()),
                      ProtocolError::frame_too_large(c.length));
            EXPECT_EQ(stream.consumed(), 4u);
        }
    }
    EXPECT_EQ(ProtocolError::frame_too_large(65537).text(), "frame too large (65537)");
    EXPECT_EQ(ProtocolError::frame_too_large(0).text(), "frame too large (0)");
}

TEST(Frame, ReadsWholeFramesInSequenceAndReportsTheEnd) {
    Bytes wire = encode_frame(1, Bytes(32, 7));
    Bytes big(65535, 9);
    const Bytes second = encode_frame(3, big); // L = 65536: the largest handshake frame
    wire.insert(wire.end(), second.begin(), second.end());
    wire.insert(wire.end(), {0, 0}); // half a length prefix, then the peer closes

    MemoryByteStream stream(wire);
    auto first = read_handshake_frame(stream, HandshakeFrameType::commit);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, Bytes(32, 7));
    auto hello = read_handshake_frame(stream, HandshakeFrameType::client_hello);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->size(), 65535u);
    auto end = read_frame(stream, handshake_frame_limit);
    ASSERT_FALSE(end);
    ASSERT_TRUE(std::holds_alternative<IoError>(end.error()));
    EXPECT_TRUE(std::get<IoError>(end.error()).end_of_stream);
}

TEST(Frame, TruncatedBodyIsAnIoErrorAndWrongTypeIsNamed) {
    Bytes truncated = prefix(10);
    truncated.push_back(1);
    MemoryByteStream short_stream(truncated);
    auto frame = read_frame(short_stream, handshake_frame_limit);
    ASSERT_FALSE(frame);
    EXPECT_TRUE(std::holds_alternative<IoError>(frame.error()));

    const Bytes commit = encode_frame(1, Bytes(32, 0));
    MemoryByteStream stream(commit);
    auto wrong = read_handshake_frame(stream, HandshakeFrameType::client_hello);
    ASSERT_FALSE(wrong);
    ASSERT_TRUE(std::holds_alternative<ProtocolError>(wrong.error()));
    EXPECT_EQ(std::get<ProtocolError>(wrong.error()).text(),
              "unexpected message: type 0x01 while waiting for CLIENT_HELLO");
}

TEST(ProtocolErrorText, EveryVariant) {
    EXPECT_EQ(ProtocolError::malformed("commit length").text(), "malformed: commit length");
    EXPECT_EQ(ProtocolError::commitment_mismatch().text(),
              "client hello does not match commitment");
    EXPECT_EQ(ProtocolError::bad_signature().text(), "bad handshake signature");
    EXPECT_EQ(ProtocolError::unexpected_message("CLIENT_AUTH").text(),
              "unexpected message: CLIENT_AUTH");
    EXPECT_EQ(ProtocolError::decryption_failed().text(), "record decryption failed");
    EXPECT_EQ(ProtocolError::unsupported_version(-3).text(), "unsupported protocol version -3");
}

} // namespace
} // namespace nolt::proto
