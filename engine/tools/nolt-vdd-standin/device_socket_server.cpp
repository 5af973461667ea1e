#include "device_socket_server.h"

#include "core/log.h"

#include <fmt/format.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace nolt::standin {

namespace {

// The path and its terminating NUL must fit in sun_path; with Linux's 108-byte field, paths of up
// to 107 characters are accepted.
std::expected<sockaddr_un, std::string> address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path))
        return std::unexpected(fmt::format("{}: the path is too long for a socket", text));
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// True when a process answers on the socket.
bool someone_listens(const sockaddr_un& address) {
    // connect succeeds only while a process has the socket bound and listening; a stale socket
    // file refuses it.
    UniqueFd probe(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    return probe.valid() &&
           connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

} // namespace

std::expected<DeviceSocketServer, std::string>
DeviceSocketServer::listen_at(std::filesystem::path path) {
    auto address = address_of(path);
    if (!address)
        return std::unexpected(address.error());
    struct stat info {};
    // lstat does not follow links, so a symlink at the path counts as not a socket.
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode))
            return std::unexpected(fmt::format("{} exists and is not a socket", path.string()));
        if (someone_listens(*address))
            return std::unexpected(
                fmt::format("another stand-in already listens on {}", path.string()));
        // The file is removed first because bind fails on a path that already exists.
        unlink(path.c_str()); // stale: its daemon is gone
    }
    UniqueFd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!listener.valid())
        return std::unexpected(fmt::format("socket: {}", std::strerror(errno)));
    // Private from the first moment, not only after a chmod.
    const mode_t old_mask = umask(0177);
    const int bound =
        bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
    // Saved right after bind so the later calls cannot change it before it is reported.
    const int bind_error = errno;
    umask(old_mask);
    if (bound != 0)
        return std::unexpected(
            fmt::format("cannot bind {}: {}", path.string(), std::strerror(bind_error)));
    // Sets the mode explicitly as well, whatever umask gave.
    chmod(path.c_str(), 0600);
    // Allows up to 8 pending connections in the queue.
    if (listen(listener.get(), 8) != 0)
        return std::unexpected(fmt::format("listen: {}", std::strerror(errno)));
    return DeviceSocketServer(std::move(listener), std::move(path));
}

// Only an instance that still holds a valid listener removes the socket path.
DeviceSocketServer::~DeviceSocketServer() {
    if (listener_.valid())
        unlink(path_.c_str());
}

UniqueFd DeviceSocketServer::accept_client() {
    UniqueFd client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client.valid())
        return client;
    // SO_PEERCRED gives the credentials of the process that connected.
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != getuid()) {
        log_error(fmt::format("refusing a connection of user {}", peer.uid));
        // The refused connection is closed when `client` goes out of scope.
        return UniqueFd();
    }
    return client;
}

} // namespace nolt::standin
