#include "net/accept_loop.h"

#include "core/log.h"
#include "platform/thread_name.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fmt/format.h>
#include <system_error>

namespace nolt::net {

namespace {
constexpr int retry_pause_ms = 200;
}

std::expected<std::unique_ptr<AcceptLoop>, std::string>
AcceptLoop::start(Socket listener, ConnectionCallback on_connection) {
    Socket wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid())
        return std::unexpected(system_error_text(errno));
    // Non-blocking, so a connection that vanished between poll and accept cannot block us.
    int flags = ::fcntl(listener.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0)
        return std::unexpected(system_error_text(errno));
    auto loop = std::make_unique<AcceptLoop>(Token{}, std::move(listener), std::move(wake),
                                             std::move(on_connection));
    try {
        loop->thread_ = std::thread([raw = loop.get()] { raw->run(); });
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    return loop;
}

AcceptLoop::AcceptLoop(Token, Socket listener, Socket wake, ConnectionCallback on_connection)
    : listener_(std::move(listener)), wake_(std::move(wake)),
      on_connection_(std::move(on_connection)) {}

AcceptLoop::~AcceptLoop() {
    stop();
}

void AcceptLoop::stop() {
    if (!thread_.joinable())
        return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        // The handler dropped the last owner from inside the loop: let the thread end alone.
        thread_.detach();
        return;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(wake_.fd(), &one, sizeof one);
    thread_.join();
    listener_.close();
    // The handler may own the last reference to our owner: let it go last.
    auto handler = std::move(on_connection_);
}

// Sleeps up to `milliseconds`; true when stop() was called.
bool AcceptLoop::wait_for_stop(int milliseconds) {
    pollfd wake{wake_.fd(), POLLIN, 0};
    return ::poll(&wake, 1, milliseconds) > 0;
}

void AcceptLoop::run() {
    set_current_thread_name("nolt-accept");
    for (;;) {
        pollfd fds[2] = {{listener_.fd(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (fds[1].revents != 0)
            return;
        if (ready < 0) {
            log_error(fmt::format("accept failed: {}", system_error_text(errno)));
            if (wait_for_stop(retry_pause_ms))
                return;
            continue;
        }
        Socket connection(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.valid()) {
            on_connection_(std::move(connection));
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            continue;
        log_error(fmt::format("accept failed: {}", system_error_text(errno)));
        if (wait_for_stop(retry_pause_ms))
            return;
    }
}

} // namespace nolt::net
