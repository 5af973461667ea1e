// nolt-vdd-standin: a stand-in for the SudoVDA virtual display driver on Linux. It answers the
// driver's five control requests on a socket in the user's runtime folder and shows each
// virtual monitor as a RandR monitor of the X screen; when the pings stop for a watchdog
// period, it drops every monitor, as the driver does.
#include "core/log.h"
#include "core/unique_fd.h"
#include "device_socket_server.h"
#include "display/virtual_displays/vdd_protocol.h"
#include "platform/clock.h"
#include "platform/fake/vdd_device_core.h"
#include "platform/linux/device_socket_protocol.h"
#include "platform/linux/user_runtime_dir.h"
#include "platform/linux/x11/x11_randr.h"
#include "randr_desktop.h"
#include "standin_options.h"

#include <fmt/format.h>

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <random>

namespace nolt::standin {

namespace {

using MonoTime = Clock::MonoTime;

// One accepted connection, paired with the device handle the core opened for it; the handle is
// closed when the connection ends or a send fails.
struct Client {
    UniqueFd fd;
    std::uint64_t handle = 0;
};

// A single-threaded poll loop over stop signals, the listening socket, the X connection and the
// clients. core_ holds the device state and desktop_ shows its changes as RandR monitors.
class Standin {
  public:
    Standin(fake::VddSettings settings, AdapterId adapter, DeviceSocketServer server,
            RandrDesktop desktop, UniqueFd signals)
        : core_(settings, adapter, system_clock().now()), server_(std::move(server)),
          desktop_(std::move(desktop)), signals_(std::move(signals)) {}

    int run() {
        for (;;) {
            // The order is fixed: 0 is signals, 1 is the listener, 2 is X, and 3 onward are the
            // clients in clients_ order. The indexes below rely on it. The list is rebuilt on each
            // pass because clients come and go.
            std::vector<pollfd> fds{{signals_.get(), POLLIN, 0},
                                    {server_.fd(), POLLIN, 0},
                                    {desktop_.session().connection_fd(), POLLIN, 0}};
            for (const auto& client : clients_)
                fds.push_back({client.fd.get(), POLLIN, 0});
            if (poll(fds.data(), fds.size(), timeout_ms()) < 0 && errno != EINTR)
                return 1;
            // Any event on the signalfd ends the loop; the signal itself is never read.
            if (fds[0].revents != 0)
                break;
            if (fds[1].revents & POLLIN)
                accept_client();
            // Reads pending events from the RandR session's X connection.
            if (fds[2].revents != 0)
                desktop_.session().drain_events();
            for (std::size_t i = 3; i < fds.size(); ++i) {
                if (fds[i].revents != 0)
                    serve(fds[i].fd);
            }
            // Closed clients are removed only after the serving loop, so clients_ does not shift
            // while it is in use.
            std::erase_if(clients_, [](const Client& c) { return !c.fd.valid(); });
            // The core advances on every pass, timeouts included, so watchdog expiry and delayed
            // attachments take effect without any request.
            apply(core_.advance(system_clock().now()));
        }
        desktop_.hide_all();
        log_info("stopped");
        return 0;
    }

  private:
    // Waits until the core's next deadline, capped at 1 s. For example, a deadline 250.3 ms away
    // rounds up to 251, and a deadline already past gives 0.
    int timeout_ms() const {
        auto next = core_.next_deadline();
        if (!next)
            return 1000;
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(*next - system_clock().now());
        return static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 1000));
    }

    void accept_client() {
        UniqueFd fd = server_.accept_client();
        if (fd.valid())
            clients_.push_back({std::move(fd), core_.open_handle()});
    }

    void serve(int fd) {
        auto client =
            std::ranges::find_if(clients_, [&](const Client& c) { return c.fd.get() == fd; });
        if (client == clients_.end())
            return;
        // Each recv returns one whole packet because seqpacket keeps message boundaries. EOF, an
        // error or a packet shorter than the header ends the client.
        std::vector<std::uint8_t> packet(device_socket::max_packet_size);
        const ssize_t got = recv(fd, packet.data(), packet.size(), 0);
        if (got < static_cast<ssize_t>(device_socket::request_header_size)) {
            core_.close_handle(client->handle);
            client->fd.reset();
            return;
        }
        // The header holds the request code, then the requested output size at offset 4; the rest
        // of the packet is the input.
        const std::uint32_t code = device_socket::get_u32(packet.data());
        const std::uint32_t output_size = device_socket::get_u32(packet.data() + 4);
        std::span<const std::uint8_t> input(packet.data() + device_socket::request_header_size,
                                            static_cast<std::size_t>(got) -
                                                device_socket::request_header_size);
        fake::VddReply reply =
            core_.io_control(client->handle, code, input, output_size, system_clock().now());
        log_request(code, reply.status);
        // The reply is the status in the header followed by the output bytes.
        std::vector<std::uint8_t> answer(device_socket::reply_header_size);
        device_socket::put_u32(answer.data(), static_cast<std::uint32_t>(reply.status));
        answer.insert(answer.end(), reply.output.begin(), reply.output.end());
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE.
        if (send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) {
            core_.close_handle(client->handle);
            client->fd.reset();
        }
    }

    // status is an errno value, with 0 meaning success, so strerror names it.
    static void log_request(std::uint32_t code, int status) {
        if (code == vdd::ping_code && status == 0)
            return; // a ping every few hundred milliseconds would drown the log
        log_info(fmt::format("request 0x{:06X}: {}", code,
                             status == 0 ? std::string("ok") : std::strerror(status)));
    }

    // Hides detached monitors before showing attached ones.
    void apply(const fake::VddChanges& changes) {
        if (changes.watchdog_expired)
            log_info("watchdog: no ping in time, dropping every monitor");
        for (const auto& monitor : changes.detached)
            desktop_.hide(monitor);
        for (const auto& monitor : changes.attached)
            desktop_.show(monitor);
    }

    fake::VddDeviceCore core_;
    DeviceSocketServer server_;
    RandrDesktop desktop_;
    UniqueFd signals_;
    std::vector<Client> clients_;
};

// SIGTERM and SIGINT end the loop cleanly: the monitors go and the socket is removed.
UniqueFd block_stop_signals() {
    // The signals are blocked so they are queued for the signalfd instead of taking their default
    // action. run() does this before the socket exists, so a stop after that point goes through
    // the cleanup.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return UniqueFd(signalfd(-1, &set, SFD_CLOEXEC));
}

// Exits with 2 for bad options, 1 for setup failures, and 0 for help or a clean stop.
int run(const std::vector<std::string>& args) {
    auto options = parse_options(args);
    if (!options) {
        std::fprintf(stderr, "%s\n%s", options.error().c_str(), usage_text);
        return 2;
    }
    if (options->help) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    auto session = x11::RandrSession::open();
    if (!session) {
        log_error("no X display with RandR 1.5 (is DISPLAY set?)");
        return 1;
    }
    auto runtime_dir = ensure_user_runtime_dir();
    if (!runtime_dir) {
        log_error(runtime_dir.error());
        return 1;
    }
    UniqueFd signals = block_stop_signals();
    auto server =
        DeviceSocketServer::listen_at(device_socket_path(*runtime_dir, vdd::interface_class));
    if (!server) {
        log_error(server.error());
        return 1;
    }
    // Each run gets a random adapter id, with 0 as its second part.
    const AdapterId adapter{std::random_device{}(), 0};
    RandrDesktop desktop(std::move(session), adapter);
    desktop.clear_leftovers();
    const auto& v = options->driver.version;
    log_info(fmt::format("protocol {}.{}.{}, watchdog {} s, monitors appear after {} ms", v.major,
                         v.minor, v.patch, options->driver.watchdog_seconds,
                         options->driver.attach_delay.count()));
    // Flushed immediately so a parent reading this process's stdout sees the path at once.
    std::printf("nolt-vdd-standin: listening on %s\n", server->path().c_str());
    std::fflush(stdout);
    Standin standin(options->driver, adapter, std::move(*server), std::move(desktop),
                    std::move(signals));
    return standin.run();
}

} // namespace

} // namespace nolt::standin

int main(int argc, char** argv) {
    return nolt::standin::run(std::vector<std::string>(argv + 1, argv + argc));
}
