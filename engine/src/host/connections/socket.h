#pragma once
// The socket calls of a headset connection: options, peer address, reads with a deadline,
// whole writes, peeking and shutting down.

#include "crypto/bytes.h"
#include "net/socket.h"
#include "platform/clock.h"
#include "proto/admission/source_group.h"
#include "proto/frame.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace nolt {

struct PeerAddress {
    std::string text;     // "1.2.3.4:5" or "[::ffff:1.2.3.4]:5"; "?" when unreadable
    std::string source;   // the address alone
    proto::SourceKey key; // what the bounds before the handshake count by (source_group.h)
};

PeerAddress peer_address_of(const net::Socket& socket);

// TCP_NODELAY, and keep-alive after 10 s idle with probes every 5 s. Failures are ignored.
void set_connection_options(const net::Socket& socket);

// A second descriptor for the same connection; the error is the system's text.
std::expected<net::Socket, std::string> duplicate_socket(const net::Socket& socket);

// Shuts the connection down; failures (for example an already reset connection) are ignored.
void shutdown_both(const net::Socket& socket);
void shutdown_sending(const net::Socket& socket);

// Writes all of `bytes`; the error is the system's text.
std::expected<void, std::string> write_all(const net::Socket& socket, crypto::ByteView bytes);

enum class PeekResult { data, nothing, closed };

// Waits up to `wait` for the peer and looks at one byte without taking it: `data` when the
// headset sent something, `nothing` when nothing arrived, `closed` on an orderly close or an
// error.
PeekResult peek_one_byte(const net::Socket& socket, std::chrono::milliseconds wait);

// The connection's byte stream. While a deadline is set, every read fails with the system's
// "timed out" text once it has passed, however the reads are spread.
class SocketStream final : public proto::ByteStream {
  public:
    SocketStream(const net::Socket& socket, Clock& clock) : socket_(socket), clock_(clock) {}

    void set_deadline(std::optional<Clock::MonoTime> deadline) { deadline_ = deadline; }

    std::expected<void, proto::IoError> read_exact(std::span<std::uint8_t> out) override;

  private:
    std::expected<void, proto::IoError> wait_readable();

    const net::Socket& socket_;
    Clock& clock_;
    std::optional<Clock::MonoTime> deadline_;
};

} // namespace nolt
