/*
 * Wraps the POSIX socket calls a headset connection needs. It reads the peer's address, sets TCP
 * options, duplicates descriptors, shuts connections down, writes whole buffers and peeks with a
 * time limit. SocketStream reads exact byte counts against an optional deadline. Its wait_readable
 * polls before every recv, so a peer cannot push a read past the deadline by sending bytes slowly.
 */
#include "host/connections/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

namespace nolt {

namespace {

constexpr int keepalive_idle_seconds = 10;
constexpr int keepalive_interval_seconds = 5;

// The setsockopt result is dropped, which is why failed options are ignored.
void set_int_option(int fd, int level, int name, int value) {
    ::setsockopt(fd, level, name, &value, sizeof value);
}

proto::IoError system_io_error(int error_number) {
    return proto::IoError{false, net::system_error_text(error_number)};
}

// IPv6 addresses are bracketed so the port's colon stays apart from the address's own colons. The
// source key is derived from the bare address, without the port.
PeerAddress address_and_port(const char* address, std::uint16_t port, bool bracketed) {
    const std::string text =
        bracketed ? fmt::format("[{}]:{}", address, port) : fmt::format("{}:{}", address, port);
    return {text, address, proto::source_key(address)};
}

} // namespace

PeerAddress peer_address_of(const net::Socket& socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Any unreadable peer gets "?" for every field and the source key of "?", so all such peers
    // share one key.
    if (::getpeername(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return {"?", "?", proto::source_key("?")};
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (!::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text))
            return {"?", "?", proto::source_key("?")};
        return address_and_port(text, ntohs(v6.sin6_port), true);
    }
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        if (!::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text))
            return {"?", "?", proto::source_key("?")};
        return address_and_port(text, ntohs(v4.sin_port), false);
    }
    // Families other than IPv4 and IPv6 are treated like unreadable addresses.
    return {"?", "?", proto::source_key("?")};
}

void set_connection_options(const net::Socket& socket) {
    set_int_option(socket.fd(), IPPROTO_TCP, TCP_NODELAY, 1);
    set_int_option(socket.fd(), SOL_SOCKET, SO_KEEPALIVE, 1);
    set_int_option(socket.fd(), IPPROTO_TCP, TCP_KEEPIDLE, keepalive_idle_seconds);
    set_int_option(socket.fd(), IPPROTO_TCP, TCP_KEEPINTVL, keepalive_interval_seconds);
}

std::expected<net::Socket, std::string> duplicate_socket(const net::Socket& socket) {
    // F_DUPFD_CLOEXEC takes the lowest free descriptor and marks it close-on-exec. On failure the
    // invalid Socket is discarded and errno gives the text.
    net::Socket copy(::fcntl(socket.fd(), F_DUPFD_CLOEXEC, 0));
    if (!copy.valid())
        return std::unexpected(net::system_error_text(errno));
    return copy;
}

void shutdown_both(const net::Socket& socket) {
    ::shutdown(socket.fd(), SHUT_RDWR);
}

void shutdown_sending(const net::Socket& socket) {
    ::shutdown(socket.fd(), SHUT_WR);
}

std::expected<void, std::string> write_all(const net::Socket& socket, crypto::ByteView bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a headset that went away is a failed write, not a signal.
        const ssize_t written = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(net::system_error_text(errno));
        }
        // send may write fewer bytes than asked, so the view moves past what was written and the
        // loop sends the rest.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

PeekResult peek_one_byte(const net::Socket& socket, std::chrono::milliseconds wait) {
    pollfd target{socket.fd(), POLLIN, 0};
    const int ready = ::poll(&target, 1, static_cast<int>(wait.count()));
    // A time-out or an interrupted poll counts as nothing having arrived. The caller may wait
    // again.
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return PeekResult::nothing;
    if (ready < 0)
        return PeekResult::closed;
    std::uint8_t byte = 0;
    // MSG_DONTWAIT keeps the peek from blocking even if poll reported readiness without data. A
    // result of 0 is an orderly close and falls through to closed.
    const ssize_t peeked = ::recv(socket.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0)
        return PeekResult::data;
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return PeekResult::nothing;
    return PeekResult::closed;
}

std::expected<void, proto::IoError> SocketStream::wait_readable() {
    // With no deadline set, reads block in recv without any poll.
    if (!deadline_)
        return {};
    for (;;) {
        // The time left is measured again on every pass, so wake-ups from EINTR do not stretch the
        // deadline.
        const auto left = *deadline_ - clock_.now();
        if (left <= Clock::MonoTime::duration::zero())
            return std::unexpected(system_io_error(ETIMEDOUT));
        // Round up, so the wait never ends just before the deadline and spins.
        const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        pollfd target{socket_.fd(), POLLIN, 0};
        // Each poll is capped at 60 s to fit in an int, and the loop then measures again. For
        // example, 150 s left gives polls of 60, 60 and 30 s. Hang-ups and errors also make ready
        // positive, and recv then reports them.
        const int ready =
            ::poll(&target, 1, static_cast<int>(std::min<long long>(wait_ms, 60'000)));
        if (ready > 0)
            return {};
        if (ready < 0 && errno != EINTR)
            return std::unexpected(system_io_error(errno));
    }
}

std::expected<void, proto::IoError> SocketStream::read_exact(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        if (auto readable = wait_readable(); !readable)
            return readable;
        const ssize_t got = ::recv(socket_.fd(), out.data(), out.size(), 0);
        // recv returning 0 is the peer's orderly close. It is reported with the flag set to true,
        // unlike system errors.
        if (got == 0)
            return std::unexpected(proto::IoError{true, "end of stream"});
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(system_io_error(errno));
        }
        out = out.subspan(static_cast<std::size_t>(got));
    }
    return {};
}

} // namespace nolt
