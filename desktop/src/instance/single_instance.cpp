#include "instance/single_instance.h"

#include "core/json/json_reader.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"
#include "core/unique_fd.h"
#include "process/os_error.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace noltbox {

using nolt::UniqueFd;

namespace {

constexpr std::size_t max_message = 64 * 1024;
constexpr int handover_attempts = 60; // 50 ms apart: the first instance may still be starting

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path)
        return std::unexpected("socket path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

std::expected<void, std::string> hand_over(const std::filesystem::path& socket_path,
                                           const InstanceHandover& handover) {
    auto address = socket_address(socket_path);
    if (!address)
        return std::unexpected(address.error());
    const std::string message = encode_handover(handover);
    int last_error = 0;
    for (int attempt = 0; attempt < handover_attempts; ++attempt) {
        UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket.valid())
            return std::unexpected(os_error_text(errno));
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address),
                      sizeof *address) == 0) {
            if (auto sent = nolt::write_all(socket.get(), message.data(), message.size()); !sent)
                return std::unexpected(os_error_text(sent.error()));
            return {};
        }
        last_error = errno;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::unexpected("another instance holds the lock but does not answer: " +
                           os_error_text(last_error));
}

class SocketGuard : public InstanceGuard {
  public:
    SocketGuard(UniqueFd lock, UniqueFd listener, UniqueFd wake)
        : lock_(std::move(lock)), listener_(std::move(listener)), wake_(std::move(wake)) {}
    ~SocketGuard() override { stop(); }

    void listen(std::function<void(InstanceHandover)> on_second) override {
        thread_ = std::thread([this, on_second = std::move(on_second)] {
            ::pthread_setname_np(::pthread_self(), "instance");
            serve(on_second);
        });
    }

    void stop() override {
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
        if (thread_.joinable())
            thread_.join();
    }

  private:
    void serve(const std::function<void(InstanceHandover)>& on_second) {
        while (true) {
            pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents != 0)
                return;
            UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!peer.valid())
                continue;
            if (auto handover = receive(peer.get()))
                on_second(std::move(*handover));
        }
    }

    // One message from a peer of this user, read within a short time.
    static std::optional<InstanceHandover> receive(int peer) {
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            credentials.uid != ::getuid())
            return std::nullopt;
        std::string message;
        char buffer[4096];
        while (message.size() <= max_message) {
            pollfd ready{peer, POLLIN, 0};
            if (::poll(&ready, 1, 2000) <= 0)
                return std::nullopt;
            const ssize_t n = ::read(peer, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            message.append(buffer, static_cast<std::size_t>(n));
        }
        auto handover = decode_handover(message);
        if (!handover)
            return std::nullopt;
        return std::move(*handover);
    }

    UniqueFd lock_;
    UniqueFd listener_;
    UniqueFd wake_;
    std::thread thread_;
};

} // namespace

std::string encode_handover(const InstanceHandover& handover) {
    nlohmann::json message{{"args", handover.arguments}, {"cwd", handover.working_folder}};
    return nolt::json::write_compact(message) + "\n";
}

std::expected<InstanceHandover, std::string> decode_handover(std::string_view text) {
    auto value = nolt::json::read_document<nlohmann::json>(
        text, [](nolt::json::JsonReader& reader) { return reader.read_value(); });
    if (!value)
        return std::unexpected(value.error().text());
    if (!value->is_object() || !value->contains("args") || !value->contains("cwd"))
        return std::unexpected(std::string("hand-over needs args and cwd"));
    const auto& args = (*value)["args"];
    const auto& cwd = (*value)["cwd"];
    if (!args.is_array() || !cwd.is_string())
        return std::unexpected(std::string("hand-over args must be a list and cwd a text"));
    InstanceHandover handover;
    for (const auto& arg : args) {
        if (!arg.is_string())
            return std::unexpected(std::string("hand-over arguments must be texts"));
        handover.arguments.push_back(arg.get<std::string>());
    }
    handover.working_folder = cwd.get<std::string>();
    return handover;
}

std::expected<InstanceOutcome, std::string>
claim_single_instance(const std::filesystem::path& folder, const InstanceHandover& handover) {
    const auto lock_path = folder / "instance.lock";
    const auto socket_path = folder / "instance.sock";
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid())
        return std::unexpected("cannot open " + lock_path.string() + ": " + os_error_text(errno));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return std::unexpected("cannot lock " + lock_path.string() + ": " +
                                   os_error_text(errno));
        if (auto sent = hand_over(socket_path, handover); !sent)
            return std::unexpected(sent.error());
        return InstanceOutcome{HandedOver{}};
    }

    auto address = socket_address(socket_path);
    if (!address)
        return std::unexpected(address.error());
    ::unlink(socket_path.c_str()); // left by an instance that ended without cleaning up
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid())
        return std::unexpected(os_error_text(errno));
    const mode_t old_mask = ::umask(0177); // the socket is created 0600
    const int bound =
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    const int bind_error = errno;
    ::umask(old_mask);
    if (bound != 0)
        return std::unexpected("cannot bind " + socket_path.string() + ": " +
                               os_error_text(bind_error));
    if (::listen(listener.get(), 8) != 0)
        return std::unexpected(os_error_text(errno));
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid())
        return std::unexpected(os_error_text(errno));
    return InstanceOutcome{
        std::make_unique<SocketGuard>(std::move(lock), std::move(listener), std::move(wake))};
}

} // namespace noltbox
