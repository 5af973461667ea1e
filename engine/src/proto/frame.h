#pragma once
// Length-prefixed frames: the plain frames of the handshake and, with a larger limit, the
// bodies of sealed records. Reading goes through ByteStream so this code never sees a socket.

#include "crypto/bytes.h"
#include "proto/protocol_error.h"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace nolt::proto {

using crypto::Bytes;
using crypto::ByteView;

inline constexpr std::uint32_t handshake_frame_limit = 65536;
inline constexpr std::uint32_t record_frame_limit = 16777216;

enum class HandshakeFrameType : std::uint8_t {
    commit = 1,
    host_hello = 2,
    client_hello = 3,
    host_auth = 4,
    client_auth = 5,
};

// "COMMIT", "HOST_HELLO", "CLIENT_HELLO", "HOST_AUTH", "CLIENT_AUTH".
std::string_view frame_type_name(HandshakeFrameType type);

// A failure of the underlying stream. `end_of_stream` marks an orderly close by the peer
// (reported as "peer closed"); otherwise `message` is the system's error text.
struct IoError {
    bool end_of_stream = false;
    std::string message;
    bool operator==(const IoError&) const = default;
};

class ByteStream {
  public:
    virtual ~ByteStream() = default;
    // Fills `out` completely, or fails; a stream that ends early is an error.
    virtual std::expected<void, IoError> read_exact(std::span<std::uint8_t> out) = 0;
};

// Reading a frame fails either in the stream or in the protocol.
using FrameError = std::variant<IoError, ProtocolError>;

// The bytes on the wire: big-endian (payload length + 1), the type byte, the payload.
Bytes encode_frame(std::uint8_t type, ByteView payload);

// The L of a length prefix, or FrameTooLarge when it is 0 or above `limit`.
std::expected<std::uint32_t, ProtocolError>
check_frame_length(std::span<const std::uint8_t, 4> prefix, std::uint32_t limit);

// The L bytes after the length prefix. The buffer is allocated only after the limit check,
// and nothing past the prefix is read when the length is refused.
std::expected<Bytes, FrameError> read_frame(ByteStream& stream, std::uint32_t limit);

// Splits a handshake frame body into its payload, checking its type.
std::expected<ByteView, ProtocolError> handshake_payload(ByteView body,
                                                         HandshakeFrameType expected);

// read_frame with the handshake limit, then handshake_payload.
std::expected<Bytes, FrameError> read_handshake_frame(ByteStream& stream,
                                                      HandshakeFrameType expected);

// A ByteStream over bytes in memory (tests, fuzzing); ends like a closed connection.
class MemoryByteStream final : public ByteStream {
  public:
    explicit MemoryByteStream(ByteView bytes) : bytes_(bytes) {}
    std::expected<void, IoError> read_exact(std::span<std::uint8_t> out) override;
    std::size_t consumed() const { return position_; }

  private:
    ByteView bytes_;
    std::size_t position_ = 0;
};

} // namespace nolt::proto
