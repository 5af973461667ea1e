#include "proto/protocol_error.h"

#include <fmt/format.h>

namespace nolt::proto {

std::string ProtocolError::text() const {
    switch (kind) {
    case ProtocolErrorKind::frame_too_large:
        return fmt::format("frame too large ({})", value);
    case ProtocolErrorKind::malformed:
        return fmt::format("malformed: {}", detail);
    case ProtocolErrorKind::commitment_mismatch:
        return "client hello does not match commitment";
    case ProtocolErrorKind::bad_signature:
        return "bad handshake signature";
    case ProtocolErrorKind::unexpected_message:
        return fmt::format("unexpected message: {}", detail);
    case ProtocolErrorKind::decryption_failed:
        return "record decryption failed";
    case ProtocolErrorKind::unsupported_version:
        return fmt::format("unsupported protocol version {}", value);
    }
    return "protocol error";
}

} // namespace nolt::proto
