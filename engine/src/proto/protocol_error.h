#pragma once
// The error of the headset connection layer. Its text goes into the closing log line as
// "protocol error: {}".

#include <cstdint>
#include <string>

namespace nolt::proto {

enum class ProtocolErrorKind {
    frame_too_large,
    malformed,
    commitment_mismatch,
    bad_signature,
    unexpected_message,
    decryption_failed,
    unsupported_version,
};

struct ProtocolError {
    ProtocolErrorKind kind = ProtocolErrorKind::malformed;
    std::string detail;     // Malformed, UnexpectedMessage
    std::int64_t value = 0; // FrameTooLarge: the announced length; UnsupportedVersion: protocol

    static ProtocolError frame_too_large(std::uint32_t length) {
        return {ProtocolErrorKind::frame_too_large, {}, length};
    }
    static ProtocolError malformed(std::string detail) {
        return {ProtocolErrorKind::malformed, std::move(detail), 0};
    }
    static ProtocolError commitment_mismatch() {
        return {ProtocolErrorKind::commitment_mismatch, {}, 0};
    }
    static ProtocolError bad_signature() { return {ProtocolErrorKind::bad_signature, {}, 0}; }
    static ProtocolError unexpected_message(std::string detail) {
        return {ProtocolErrorKind::unexpected_message, std::move(detail), 0};
    }
    static ProtocolError decryption_failed() {
        return {ProtocolErrorKind::decryption_failed, {}, 0};
    }
    static ProtocolError unsupported_version(std::int64_t protocol) {
        return {ProtocolErrorKind::unsupported_version, {}, protocol};
    }

    // For example "frame too large (65537)" or "malformed: commit length".
    std::string text() const;

    bool operator==(const ProtocolError&) const = default;
};

} // namespace nolt::proto
