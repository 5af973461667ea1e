#include "proto/frame.h"

#include "proto/byte_order.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace nolt::proto {

std::string_view frame_type_name(HandshakeFrameType type) {
    switch (type) {
    case HandshakeFrameType::commit:
        return "COMMIT";
    case HandshakeFrameType::host_hello:
        return "HOST_HELLO";
    case HandshakeFrameType::client_hello:
        return "CLIENT_HELLO";
    case HandshakeFrameType::host_auth:
        return "HOST_AUTH";
    case HandshakeFrameType::client_auth:
        return "CLIENT_AUTH";
    }
    return "?";
}

Bytes encode_frame(std::uint8_t type, ByteView payload) {
    Bytes frame(4 + 1 + payload.size());
    put_be32(frame.data(), static_cast<std::uint32_t>(payload.size() + 1));
    frame[4] = type;
    std::copy(payload.begin(), payload.end(), frame.begin() + 5);
    return frame;
}

std::expected<std::uint32_t, ProtocolError>
check_frame_length(std::span<const std::uint8_t, 4> prefix, std::uint32_t limit) {
    const std::uint32_t length = get_be32(prefix.data());
    if (length == 0 || length > limit)
        return std::unexpected(ProtocolError::frame_too_large(length));
    return length;
}

std::expected<Bytes, FrameError> read_frame(ByteStream& stream, std::uint32_t limit) {
    std::array<std::uint8_t, 4> prefix{};
    if (auto read = stream.read_exact(prefix); !read)
        return std::unexpected(read.error());
    auto length = check_frame_length(prefix, limit);
    if (!length)
        return std::unexpected(length.error());
    Bytes body(*length);
    if (auto read = stream.read_exact(body); !read)
        return std::unexpected(read.error());
    return body;
}

std::expected<ByteView, ProtocolError> handshake_payload(ByteView body,
                                                         HandshakeFrameType expected) {
    // read_frame never returns an empty body; a caller handing one in gets type 0x00.
    const std::uint8_t type = body.empty() ? 0 : body[0];
    if (type != static_cast<std::uint8_t>(expected)) {
        return std::unexpected(ProtocolError::unexpected_message(
            fmt::format("type {:#04x} while waiting for {}", type, frame_type_name(expected))));
    }
    return body.subspan(1);
}

std::expected<Bytes, FrameError> read_handshake_frame(ByteStream& stream,
                                                      HandshakeFrameType expected) {
    auto body = read_frame(stream, handshake_frame_limit);
    if (!body)
        return std::unexpected(body.error());
    auto payload = handshake_payload(*body, expected);
    if (!payload)
        return std::unexpected(payload.error());
    return Bytes(payload->begin(), payload->end());
}

std::expected<void, IoError> MemoryByteStream::read_exact(std::span<std::uint8_t> out) {
    if (bytes_.size() - position_ < out.size()) {
        position_ = bytes_.size();
        return std::unexpected(IoError{true, "end of stream"});
    }
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), out.size(), out.begin());
    position_ += out.size();
    return {};
}

} // namespace nolt::proto
