#include "platform/linux/unix_socket_device_io.h"

#include "core/unique_fd.h"
#include "platform/linux/device_socket_protocol.h"
#include "platform/linux/user_runtime_dir.h"

#include <fmt/format.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace nolt {

namespace {

// A driver that does not answer must not hold the engine for ever.
constexpr int reply_timeout_seconds = 5;

SystemError errno_error(int code) {
    return SystemError{code, std::strerror(code)};
}

SystemError refused(std::string text) {
    return SystemError{EACCES, std::move(text)};
}

std::expected<void, SystemError> check_socket_file(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return std::unexpected(errno_error(errno));
    if (!S_ISSOCK(info.st_mode))
        return std::unexpected(refused(fmt::format("{} is not a socket", path)));
    if (info.st_uid != getuid())
        return std::unexpected(refused(fmt::format("{} belongs to user {}, not to this user ({})",
                                                   path, info.st_uid, getuid())));
    if ((info.st_mode & 077) != 0)
        return std::unexpected(refused(
            fmt::format("{} is open to other users (mode {:o})", path, info.st_mode & 0777)));
    return {};
}

std::expected<UniqueFd, SystemError> connect_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return std::unexpected(errno_error(ENAMETOOLONG));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return std::unexpected(errno_error(errno));
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        if (error == ECONNREFUSED)
            return std::unexpected(SystemError{
                error, fmt::format("no daemon is listening on {} (a stale socket)", path)});
        return std::unexpected(errno_error(error));
    }
    return fd;
}

std::expected<void, SystemError> check_peer(int fd, const std::string& path) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return std::unexpected(errno_error(errno));
    if (peer.uid != getuid())
        return std::unexpected(refused(fmt::format(
            "the daemon on {} runs as user {}, not as this user ({})", path, peer.uid, getuid())));
    return {};
}

class SocketDevice final : public DeviceHandle {
  public:
    explicit SocketDevice(UniqueFd fd) : fd_(std::move(fd)) {}

    std::expected<std::vector<std::uint8_t>, SystemError>
    io_control(std::uint32_t code, std::span<const std::uint8_t> input,
               std::size_t output_size) override {
        using namespace device_socket;
        if (input.size() + request_header_size > max_packet_size ||
            output_size + reply_header_size > max_packet_size)
            return std::unexpected(errno_error(EINVAL));
        std::vector<std::uint8_t> packet(request_header_size + input.size());
        put_u32(packet.data(), code);
        put_u32(packet.data() + 4, static_cast<std::uint32_t>(output_size));
        std::copy(input.begin(), input.end(), packet.begin() + request_header_size);

        // One request at a time on the connection, so each reply meets its request; after a
        // lost reply the next one could be a late answer to the old request.
        std::lock_guard guard(mutex_);
        if (broken_)
            return std::unexpected(SystemError{EPIPE, "the device stopped answering"});
        auto reply = exchange(packet, output_size);
        if (!reply && (reply.error().code == ETIMEDOUT || reply.error().code == EPIPE))
            broken_ = true;
        return reply;
    }

  private:
    std::expected<std::vector<std::uint8_t>, SystemError>
    exchange(const std::vector<std::uint8_t>& packet, std::size_t output_size) {
        using namespace device_socket;
        if (send(fd_.get(), packet.data(), packet.size(), MSG_NOSIGNAL) < 0)
            return std::unexpected(errno_error(errno));
        std::vector<std::uint8_t> reply(max_packet_size);
        const ssize_t got = recv(fd_.get(), reply.data(), reply.size(), 0);
        if (got < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK)
                return std::unexpected(
                    SystemError{ETIMEDOUT, fmt::format("no answer from the device within {} s",
                                                       reply_timeout_seconds)});
            return std::unexpected(errno_error(error));
        }
        if (static_cast<std::size_t>(got) < reply_header_size)
            return std::unexpected(SystemError{EPIPE, "the device closed the connection"});
        const std::uint32_t status = get_u32(reply.data());
        if (status != 0)
            return std::unexpected(errno_error(static_cast<int>(status)));
        const auto length =
            std::min(static_cast<std::size_t>(got) - reply_header_size, output_size);
        return std::vector<std::uint8_t>(reply.begin() + reply_header_size,
                                         reply.begin() + reply_header_size +
                                             static_cast<std::ptrdiff_t>(length));
    }

    std::mutex mutex_;
    UniqueFd fd_;
    bool broken_ = false;
};

class UnixSocketDeviceIo final : public DeviceIo {
  public:
    std::expected<std::uint32_t, SystemError>
    interface_list_size(const GuidParts& interface_class) override {
        return static_cast<std::uint32_t>(present_list(interface_class).size());
    }

    std::expected<std::string, SystemError> interface_list(const GuidParts& interface_class,
                                                           std::uint32_t size) override {
        std::string list = present_list(interface_class);
        if (list.size() > size)
            return std::unexpected(errno_error(ERANGE));
        list.resize(size, '\0');
        return list;
    }

    std::expected<std::unique_ptr<DeviceHandle>, SystemError>
    open_device(std::string_view path_view) override {
        const std::string path(path_view);
        const std::filesystem::path parent = std::filesystem::path(path).parent_path();
        if (auto folder = check_private_dir(parent); !folder)
            return std::unexpected(refused(folder.error()));
        if (auto file = check_socket_file(path); !file)
            return std::unexpected(file.error());
        auto fd = connect_socket(path);
        if (!fd)
            return std::unexpected(fd.error());
        if (auto peer = check_peer(fd->get(), path); !peer)
            return std::unexpected(peer.error());
        timeval timeout{reply_timeout_seconds, 0};
        setsockopt(fd->get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        return std::make_unique<SocketDevice>(std::move(*fd));
    }

  private:
    // The path and its NUL when the socket exists, then the list's closing NUL.
    static std::string present_list(const GuidParts& interface_class) {
        const auto path = device_socket_path(user_runtime_dir(), interface_class);
        struct stat info {};
        std::string list;
        if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            list = path.string();
            list.push_back('\0');
        }
        list.push_back('\0');
        return list;
    }
};

} // namespace

std::shared_ptr<DeviceIo> new_unix_socket_device_io() {
    return std::make_shared<UnixSocketDeviceIo>();
}

std::shared_ptr<DeviceIo> system_device_io() {
    return new_unix_socket_device_io();
}

} // namespace nolt
