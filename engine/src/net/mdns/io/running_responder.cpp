/*
 * Runs the responder on its own thread. The thread polls an eventfd, the IPv4 and IPv6 sockets and
 * the netlink watch, feeds datagrams and interface changes into the Responder, and sends whatever
 * it queues. start() checks the names, opens whichever sockets it can and moves them into the
 * thread. stop() writes the eventfd, which makes the loop send goodbyes, wait for them to drain
 * and return; stop() then waits on the shared done flag. The owner and the thread both hold Shared
 * through a shared_ptr, so either side may outlive the other.
 */
#include "net/mdns/io/running_responder.h"

#include "core/log.h"
#include "core/unique_fd.h"
#include "net/mdns/dns_reader.h"
#include "net/mdns/io/interface_list.h"
#include "net/mdns/io/multicast_socket.h"
#include "net/mdns/responder.h"
#include "platform/thread_name.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>

namespace nolt::mdns {

// Owner and thread share this through shared_ptr. The thread sets done under the mutex, and stop()
// waits for that on `finished`.
struct RunningResponder::Shared {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    // The eventfd lives here rather than in Io, so it stays open until both sides have released
    // Shared.
    UniqueFd wake; // shared, so a late thread never polls a reused descriptor
};

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Datagrams read from one socket before timers and the other sockets get their turn.
constexpr int datagrams_per_turn = 64;
// How long the goodbyes may take to leave the sockets.
constexpr auto drain_bound = 300ms;

// A missing socket or watch stays an empty optional, and run() polls -1 in its place, which poll
// ignores.
struct Io {
    std::optional<MulticastSocket> v4;
    std::optional<MulticastSocket> v6;
    std::optional<InterfaceWatch> watch;
    int wake = -1;
};

class Loop {
  public:
    Loop(Io io, ServiceNames names)
        : io_(std::move(io)), responder_(std::move(names), std::random_device{}(), Clock::now()) {}

    // Each turn first sends what the responder queued, because handlers only queue. The wake
    // descriptor is checked first so shutdown comes before pending input. Interface changes are
    // applied before datagrams, so datagrams are matched against the current list. on_timer runs
    // last for whatever came due. A poll error other than EINTR ends the thread without goodbyes.
    void run() {
        refresh_interfaces();
        for (;;) {
            send_outgoing();
            // The slot positions are fixed: 0 wake, 1 IPv4, 2 IPv6, 3 netlink. The revents checks
            // below depend on them.
            std::array<pollfd, 4> fds{};
            fds[0] = {io_.wake, POLLIN, 0};
            fds[1] = {io_.v4 ? io_.v4->fd() : -1, POLLIN, 0};
            fds[2] = {io_.v6 ? io_.v6->fd() : -1, POLLIN, 0};
            fds[3] = {io_.watch ? io_.watch->fd() : -1, POLLIN, 0};
            // An interrupted poll falls through with revents still zero, so only on_timer runs
            // before the next turn.
            if (::poll(fds.data(), fds.size(), timeout_ms()) < 0 && errno != EINTR)
                return;
            if (fds[0].revents != 0) {
                say_goodbye();
                return;
            }
            if (fds[3].revents != 0 && io_.watch->drain())
                refresh_interfaces();
            if (fds[1].revents != 0)
                read_datagrams(*io_.v4);
            if (fds[2].revents != 0)
                read_datagrams(*io_.v6);
            responder_.on_timer(Clock::now());
        }
    }

  private:
    // Returns -1 to wait without a timeout when nothing is scheduled. Rounding up keeps poll from
    // waking just before the due time and spinning. Example: a wakeup 12.3 ms away gives 13; a
    // time already past gives 0; anything over a minute is capped at 60000.
    int timeout_ms() const {
        auto next = responder_.next_wakeup();
        if (!next)
            return -1;
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
        return static_cast<int>(std::clamp<long long>(wait.count(), 0, 60'000));
    }

    // Group memberships are updated before the responder restarts probing on the new list.
    void refresh_interfaces() {
        auto interfaces = list_interfaces();
        std::string listed;
        for (const auto& interface : interfaces)
            listed += (listed.empty() ? "" : ", ") + log_safe(interface.name);
        log_debug("mDNS: serving on {}", listed.empty() ? "no interface" : listed);
        if (io_.v4)
            io_.v4->follow(interfaces);
        if (io_.v6)
            io_.v6->follow(interfaces);
        responder_.set_interfaces(std::move(interfaces), Clock::now());
    }

    // At most 64 datagrams per call, so a flood on one socket cannot starve the timers or the
    // other socket. Datagrams left behind keep the socket readable for the next poll.
    void read_datagrams(MulticastSocket& socket) {
        for (int i = 0; i < datagrams_per_turn; ++i) {
            auto received = socket.receive(buffer_);
            if (!received)
                return;
            // Malformed datagrams are dropped without a word: anyone on the link can send them.
            auto message =
                read_message(std::span<const std::uint8_t>(buffer_.data(), received->size));
            if (!message)
                continue;
            responder_.on_datagram(*message, received->from, received->to, Clock::now());
        }
    }

    // A datagram for a family without a socket is dropped. errno is read right after the failed
    // send, before anything else can change it.
    void send_outgoing() {
        for (const auto& out : responder_.take_outgoing()) {
            auto& socket = out.family == Family::ipv4 ? io_.v4 : io_.v6;
            if (!socket)
                continue;
            const bool sent = out.unicast_to ? socket->send_unicast(*out.unicast_to, out.datagram)
                                             : socket->send_multicast(out.interface, out.datagram);
            if (!sent)
                log_debug("mDNS send on interface {} failed: {}", out.interface,
                          net::system_error_text(errno));
        }
    }

    // shut_down queues the goodbyes and send_outgoing hands them to the sockets. The thread then
    // checks the send queues every 2 ms for up to 300 ms, so returning, and the sockets closing,
    // does not cut the goodbyes off.
    void say_goodbye() {
        responder_.shut_down(Clock::now());
        send_outgoing();
        const auto deadline = Clock::now() + drain_bound;
        auto unsent = [&] {
            return (io_.v4 ? io_.v4->unsent_bytes() : 0) + (io_.v6 ? io_.v6->unsent_bytes() : 0);
        };
        while (unsent() > 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
    }

    Io io_;
    Responder responder_;
    // Datagrams larger than this arrive truncated, and receive() reports them with size 0.
    std::array<std::uint8_t, 9000> buffer_{};
};

} // namespace

// The names are checked before any socket opens, so a bad description sends nothing. Sockets and
// the eventfd are ready before the thread starts, and the thread gets them, with the names and
// Shared, by move.
std::expected<std::unique_ptr<RunningResponder>, std::string>
RunningResponder::start(const ServiceDescription& description) {
    auto names = check_service(description);
    if (!names)
        return std::unexpected(names.error());
    log_debug("mDNS: advertising \"{}\" as {} on port {}", log_safe(description.instance_name),
              log_safe(description.host_name), description.port);
    Io io;
    auto v4 = MulticastSocket::open(Family::ipv4);
    auto v6 = MulticastSocket::open(Family::ipv6);
    // Only losing both families is fatal; one missing family is logged, and the loop polls -1 in
    // its place.
    if (!v4 && !v6)
        return std::unexpected("cannot open UDP port 5353: " + v4.error());
    if (v4)
        io.v4 = std::move(*v4);
    else
        log_debug("mDNS: no IPv4 socket: {}", v4.error());
    if (v6)
        io.v6 = std::move(*v6);
    else
        log_debug("mDNS: no IPv6 socket: {}", v6.error());
    if (auto watch = InterfaceWatch::open())
        io.watch = std::move(*watch);
    else
        log_error("mDNS: interface changes are not followed: " + watch.error());

    std::unique_ptr<RunningResponder> running(new RunningResponder());
    running->shared_ = std::make_shared<Shared>();
    // Non-blocking and close-on-exec; a single write of 1 from stop() makes it readable.
    running->shared_->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!running->shared_->wake.valid())
        return std::unexpected(net::system_error_text(errno));
    io.wake = running->shared_->wake.get();
    // std::thread reports a failed start by throwing system_error, which becomes the error result
    // here.
    try {
        running->thread_ = std::thread(
            [io = std::move(io), names = std::move(*names), shared = running->shared_]() mutable {
                set_current_thread_name("nolt-mdns");
                Loop(std::move(io), std::move(names)).run();
                // done is set under the mutex, so stop()'s predicate cannot miss it between its
                // check and its wait.
                std::lock_guard guard(shared->mutex);
                shared->done = true;
                shared->finished.notify_all();
            });
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    return running;
}

// Does nothing when the thread was never started or was already joined or detached. After one
// call, thread_ is not joinable, so the destructor's call returns at once.
void RunningResponder::stop(std::chrono::milliseconds bound) {
    if (!thread_.joinable())
        return;
    const std::uint64_t one = 1;
    (void)::write(shared_->wake.get(), &one, sizeof one);
    std::unique_lock lock(shared_->mutex);
    // The predicate also covers a thread that finished before this wait began, as well as spurious
    // wakeups.
    const bool finished = shared_->finished.wait_for(lock, bound, [&] { return shared_->done; });
    lock.unlock();
    // A thread that is not done in time is left to the process's end; it holds what it uses.
    if (finished)
        thread_.join();
    else
        thread_.detach();
}

// Uses stop()'s default bound of 500 ms.
RunningResponder::~RunningResponder() {
    stop();
}

} // namespace nolt::mdns
