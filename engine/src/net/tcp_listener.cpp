#include "net/tcp_listener.h"

#include "core/log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <fmt/format.h>
#include <vector>

namespace nolt::net {

namespace {

constexpr int dual_stack_backlog = 64;
constexpr int ipv4_backlog = 128;

std::expected<Socket, std::string> failure() {
    return std::unexpected(system_error_text(errno));
}

// A quick restart must get its port back while old connections sit in TIME_WAIT. Never
// SO_REUSEPORT: a second engine must not share the port.
bool allow_address_reuse(const Socket& socket) {
    int on = 1;
    return ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

std::expected<Socket, std::string> listen_dual_stack(std::uint16_t port) {
    Socket socket(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return failure();
    int off = 0;
    if (::setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
        return failure();
    if (!allow_address_reuse(socket))
        return failure();
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return failure();
    if (::listen(socket.fd(), dual_stack_backlog) != 0)
        return failure();
    return socket;
}

std::expected<Socket, std::string> listen_ipv4(std::uint16_t port) {
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return failure();
    if (!allow_address_reuse(socket))
        return failure();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return failure();
    if (::listen(socket.fd(), ipv4_backlog) != 0)
        return failure();
    return socket;
}

} // namespace

std::expected<Socket, std::string> listen_on_port(std::uint16_t port) {
    if (auto dual = listen_dual_stack(port))
        return dual;
    return listen_ipv4(port);
}

std::expected<std::uint16_t, std::string> local_port(const Socket& socket) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return std::unexpected(system_error_text(errno));
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

std::expected<BoundListener, std::string> open_listener(std::uint16_t configured_port) {
    std::vector<std::uint16_t> ports{configured_port};
    if (configured_port != 0)
        ports.push_back(0);
    std::string error = "failed to start listener";
    for (std::uint16_t port : ports) {
        auto socket = listen_on_port(port);
        if (!socket) {
            log_info(fmt::format("listen on port {} failed: {}", port, socket.error()));
            error = socket.error();
            continue;
        }
        auto bound_port = local_port(*socket);
        if (!bound_port)
            return std::unexpected(bound_port.error());
        return BoundListener{std::move(*socket), *bound_port};
    }
    return std::unexpected(error);
}

} // namespace nolt::net
