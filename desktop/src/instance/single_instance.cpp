/*
 * Implements the lock-then-socket protocol. claim_single_instance loops between a non-blocking
 * flock on instance.lock and, while another process holds it, one hand-over try over
 * instance.sock, until it wins the lock, gets the "ok" answer or passes the deadline. The winner
 * binds the socket and returns a SocketGuard. The guard's thread accepts peers, reads one JSON
 * line from each, runs the callback and only then answers. An eventfd written by give_up stops
 * both the accept loop and any read in progress, and the socket file is removed only after that
 * thread has been joined.
 */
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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace noltbox {

using nolt::UniqueFd;

namespace {

// A peer's message is read only while it holds at most this many bytes; past that, reading stops
// and whatever has arrived goes to decoding.
constexpr std::size_t max_message = 64 * 1024;
// The pause between rounds of lock and hand-over tries in claim_single_instance.
constexpr std::chrono::milliseconds retry_pause{50};
// Applies to each poll, not to the whole message: every chunk from a peer must arrive within 2 s
// of the one before.
constexpr int peer_read_timeout_ms = 2000;
// The first instance's answer: it took the hand-over.
constexpr std::string_view handover_taken = "ok\n";

using Clock = std::chrono::steady_clock;

// The text plus its terminating NUL must fit in sun_path, so the >= test also rejects a path that
// would fill it exactly.
std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path)
        return std::unexpected("socket path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Rounds up, so a deadline 0.3 ms away gives 1, not 0, and poll still waits. A deadline already
// passed gives 0, which makes poll return at once.
int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

// Why a hand-over did not happen.
struct Refusal {
    // The lock holder has given its socket up, or closed the connection unanswered: it is
    // quitting. Otherwise it did not answer, or something else failed.
    bool quitting = false;
    // The system's or the protocol's reason; gave_up_text shows it for an instance that did not
    // answer.
    std::string text;
};

Refusal quitting_refusal(std::string text) {
    return Refusal{true, std::move(text)};
}
Refusal other_refusal(std::string text) {
    return Refusal{false, std::move(text)};
}

// One try: sends the message and waits until `deadline` for the running instance to say it
// took it. An instance that is quitting closes the connection without that answer.
std::expected<void, Refusal> hand_over_once(const sockaddr_un& address, const std::string& message,
                                            Clock::time_point deadline) {
    // Each try uses a fresh connection: connect, send, half-close, then wait for the answer.
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return std::unexpected(other_refusal(os_error_text(errno)));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // No socket while the lock is held, or nobody listening on it: given up.
        const int error = errno;
        if (error == ENOENT || error == ECONNREFUSED)
            return std::unexpected(quitting_refusal(os_error_text(error)));
        return std::unexpected(other_refusal(os_error_text(error)));
    }
    if (auto sent = nolt::write_all(socket.get(), message.data(), message.size()); !sent)
        return std::unexpected(other_refusal(os_error_text(sent.error())));
    ::shutdown(socket.get(), SHUT_WR); // the end of the message
    // Reading stops once the answer has as many bytes as "ok\n". A single read that brings more
    // bytes than that fails the comparison below.
    std::string answer;
    char buffer[16];
    while (answer.size() < handover_taken.size()) {
        pollfd ready{socket.get(), POLLIN, 0};
        // The deadline belongs to the whole claim, so a late try waits only for the time that is
        // left.
        const int polled = ::poll(&ready, 1, milliseconds_until(deadline));
        if (polled < 0 && errno == EINTR)
            continue;
        // A timeout, or a poll error other than EINTR, counts as silence, not as quitting.
        if (polled <= 0)
            return std::unexpected(other_refusal("no answer"));
        const ssize_t n = ::read(socket.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // End of stream before the full answer. serve closes without answering once quitting has
        // begun, and also after a message it refused.
        if (n <= 0)
            return std::unexpected(quitting_refusal("closed without an answer"));
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    if (answer != handover_taken)
        return std::unexpected(other_refusal("unexpected answer"));
    return {};
}

// Whole seconds are printed as seconds: 30000 ms gives "30 s", while 1500 ms gives "1500 ms".
std::string duration_text(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0)
        return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

// Only the last try's refusal picks the text, so a claim whose final try met a refused connect
// reports quitting even if earlier tries timed out.
std::string gave_up_text(const Refusal& last, std::chrono::milliseconds patience) {
    if (last.quitting)
        return "the running program is still quitting: it has not ended within " +
               duration_text(patience) + "; start it again once it has ended";
    return "another instance holds the lock but does not answer: " + last.text;
}

// Polls with a zero timeout and does not read the eventfd, so the count stays set and every later
// poll still sees it.
bool is_signalled(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
}

// Holds the lock descriptor for its whole life, so the flock is released only when the guard is
// destroyed or the process ends.
class SocketGuard : public InstanceGuard {
  public:
    SocketGuard(UniqueFd lock, UniqueFd listener, UniqueFd wake, std::filesystem::path socket_path)
        : lock_(std::move(lock)), listener_(std::move(listener)), wake_(std::move(wake)),
          socket_path_(std::move(socket_path)) {}
    // give_up joins the thread here, before any member it uses is destroyed.
    ~SocketGuard() override { give_up(); }

    // The callback is moved into the thread's lambda, which owns it; serve only borrows it.
    void listen(std::function<void(InstanceHandover)> on_second) override {
        thread_ = std::thread([this, on_second = std::move(on_second)] {
            ::pthread_setname_np(::pthread_self(), "instance");
            serve(on_second);
        });
    }

    void give_up() override {
        std::lock_guard once(giving_up_); // quitting and an installed update may meet here
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
        if (thread_.joinable())
            thread_.join();
        // listener_ is reset by the first give_up, so a repeat returns here. When listen was never
        // called, no thread runs and the socket is still removed.
        if (!listener_.valid())
            return;
        // Still ours to remove: nobody else binds it while the lock is held. A start from now
        // on finds no socket and waits for the lock.
        ::unlink(socket_path_.c_str());
        listener_.reset(); // starts still queued are closed unanswered and try again
    }

  private:
    void serve(const std::function<void(InstanceHandover)>& on_second) {
        while (true) {
            // Both descriptors are polled with no timeout: only a connection or the wake ends the
            // wait.
            pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                // Any other poll failure stops serving. The socket stays bound until give_up.
                return;
            }
            // The wake is checked before accepting, so a connection still queued at quit time is
            // never accepted and is closed when listener_ is reset.
            if (fds[1].revents != 0)
                return;
            UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            // A failed accept only skips this round.
            if (!peer.valid())
                continue;
            auto handover = receive(peer.get());
            // Quitting began while the message came in: no answer, the start tries again.
            if (is_signalled(wake_.get()))
                return;
            // A refused peer (another user, a timeout, a bad message) gets no answer. Its
            // connection closes at the end of this iteration, and its try reports "closed without
            // an answer".
            if (!handover)
                continue;
            // The answer goes out only after on_second has returned, so the second start ends only
            // once its hand-over has been handled. A failed answer write is ignored.
            on_second(std::move(*handover));
            (void)nolt::write_all(peer.get(), handover_taken.data(), handover_taken.size());
        }
    }

    // One message from a peer of this user, read within a short time; nothing once quitting
    // begins.
    std::optional<InstanceHandover> receive(int peer) const {
        // SO_PEERCRED gives the connecting process's credentials, so a peer with another uid is
        // dropped before any byte is read.
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            credentials.uid != ::getuid())
            return std::nullopt;
        std::string message;
        char buffer[4096];
        // The normal end is end of stream, which the sender causes with shutdown(SHUT_WR). A
        // sender that keeps writing nothing runs into the 2 s timeout instead.
        while (message.size() <= max_message) {
            pollfd fds[2] = {{peer, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            const int polled = ::poll(fds, 2, peer_read_timeout_ms);
            if (polled < 0 && errno == EINTR)
                continue;
            // A timeout, a poll error or the wake ends the read with nothing.
            if (polled <= 0 || fds[1].revents != 0)
                return std::nullopt;
            const ssize_t n = ::read(peer, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            // End of stream, or a read error, ends the message; what arrived so far goes to
            // decoding.
            if (n <= 0)
                break;
            message.append(buffer, static_cast<std::size_t>(n));
        }
        // Anything that is not the expected JSON object yields no hand-over.
        auto handover = decode_handover(message);
        if (!handover)
            return std::nullopt;
        return std::move(*handover);
    }

    // Only held so that the flock lasts until destruction.
    UniqueFd lock_;
    UniqueFd listener_;
    UniqueFd wake_;
    std::filesystem::path socket_path_;
    std::thread thread_;
    std::mutex giving_up_;
};

// Called only while the lock is held. If an error return follows, the moved lock descriptor is
// closed here, which releases the lock.
std::expected<std::unique_ptr<InstanceGuard>, std::string>
become_first(UniqueFd lock, const std::filesystem::path& socket_path, const sockaddr_un& address) {
    ::unlink(socket_path.c_str()); // left by an instance that ended without cleaning up
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid())
        return std::unexpected(os_error_text(errno));
    const mode_t old_mask = ::umask(0177); // the socket is created 0600
    const int bound =
        ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Saved before the umask restore, so the later error text reports bind's own failure.
    const int bind_error = errno;
    ::umask(old_mask);
    if (bound != 0)
        return std::unexpected("cannot bind " + socket_path.string() + ": " +
                               os_error_text(bind_error));
    if (::listen(listener.get(), 8) != 0)
        return std::unexpected(os_error_text(errno));
    // Non-blocking, so the writes in give_up never wait.
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid())
        return std::unexpected(os_error_text(errno));
    return std::make_unique<SocketGuard>(std::move(lock), std::move(listener), std::move(wake),
                                         socket_path);
}

} // namespace

// For example, arguments ["a"] and folder "/home" give {"args":["a"],"cwd":"/home"} followed by
// "\n".
std::string encode_handover(const InstanceHandover& handover) {
    nlohmann::json message{{"args", handover.arguments}, {"cwd", handover.working_folder}};
    return nolt::json::write_compact(message) + "\n";
}

// Checks the shape step by step: an object with both keys, args an array of strings only, and cwd
// a string. Other keys are ignored.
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
claim_single_instance(const std::filesystem::path& folder, const InstanceHandover& handover,
                      std::chrono::milliseconds patience) {
    // Both files are in the given folder. The lock file is created 0600 when missing and is never
    // removed.
    const auto lock_path = folder / "instance.lock";
    const auto socket_path = folder / "instance.sock";
    auto address = socket_address(socket_path);
    if (!address)
        return std::unexpected(address.error());
    // O_NOFOLLOW refuses a symlink at the lock path.
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid())
        return std::unexpected("cannot open " + lock_path.string() + ": " + os_error_text(errno));

    // Encoded once, so every try sends the same bytes.
    const std::string message = encode_handover(handover);
    const auto deadline = Clock::now() + patience;
    // The running instance may still be starting (no socket yet), or quitting (no socket any
    // more, the lock held until it has ended): try the lock and the hand-over in turn.
    while (true) {
        // Non-blocking: a held lock fails with EWOULDBLOCK instead of waiting, so the loop can try
        // a hand-over in between.
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            auto guard = become_first(std::move(lock), socket_path, *address);
            if (!guard)
                return std::unexpected(guard.error());
            return InstanceOutcome{std::move(*guard)};
        }
        if (errno != EWOULDBLOCK)
            return std::unexpected("cannot lock " + lock_path.string() + ": " +
                                   os_error_text(errno));
        auto sent = hand_over_once(*address, message, deadline);
        if (sent)
            return InstanceOutcome{HandedOver{}};
        // The deadline is checked only after a failed try, so at least one try is made even with
        // zero patience.
        if (Clock::now() >= deadline)
            return std::unexpected(gave_up_text(sent.error(), patience));
        // With the default 30 s patience and this 50 ms pause, there are at most about 600 rounds,
        // and fewer when tries spend time waiting for an answer.
        std::this_thread::sleep_for(retry_pause);
    }
}

} // namespace noltbox
