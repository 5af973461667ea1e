/*
 * Starts a child with posix_spawn, its three standard streams on pipes, and watches it through a
 * pidfd. Each SpawnedProcess gets one I/O thread running serve. That thread polls stdout, stderr,
 * an eventfd and, while input is queued, stdin; it turns output into line events for the sink,
 * writes queued input as the pipe drains, and once both outputs have closed it reaps the process
 * and reports its end. write, release and end may run on other threads: mutex_ guards the input
 * side, and the eventfd wakes the poll so it rebuilds its set. The launcher joins finished threads
 * at the next launch and all remaining ones on destruction.
 */
#include "process/linux/process_launcher.h"

#include "core/unique_fd.h"
#include "process/line_splitter.h"
#include "process/os_error.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace noltbox {

using nolt::UniqueFd;

namespace {

// Through syscall(2): glibc 2.36 declares its wrappers without C linkage for C++.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
int signal_pidfd(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Both ends are close-on-exec. The dup2 actions give the child copies at 0, 1 and 2, which do not
// carry the flag, so only those survive exec.
std::expected<Pipe, int> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::unexpected(errno);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class SpawnedProcess : public ChildProcess {
  public:
    SpawnedProcess(UniqueFd input, UniqueFd output, UniqueFd errors, UniqueFd pidfd, UniqueFd wake)
        : input_(std::move(input)), output_(std::move(output)), errors_(std::move(errors)),
          pidfd_(std::move(pidfd)), wake_(std::move(wake)) {}

    // Once bytes are queued, new bytes go behind them instead of straight to the pipe, so the
    // process reads them in the order given.
    std::expected<void, std::string> write(std::string_view bytes) override {
        std::lock_guard guard(mutex_);
        if (!input_.valid())
            return std::unexpected(os_error_text(EPIPE));
        // After a broken pipe, every write fails with the same stored text.
        if (input_error_)
            return std::unexpected(*input_error_);
        if (!pending_.empty()) {
            pending_.append(bytes); // the I/O thread is already waiting to write
            return {};
        }
        auto written = write_some(bytes);
        // write_some has set input_error_ before returning nullopt.
        if (!written)
            return std::unexpected(*input_error_);
        // For example, 10 bytes of which the pipe takes 4: the last 6 are queued, and the wake
        // makes the I/O thread add stdin to its poll.
        if (*written < bytes.size()) {
            pending_.assign(bytes.substr(*written));
            wake();
        }
        return {};
    }

    void end() override {
        // Set before the signal, so exit_code_of, which runs after the process has ended, reports
        // 1.
        ended_by_us_ = true;
        // Signalling through the pidfd always reaches this process, never a later one that reuses
        // its pid.
        signal_pidfd(pidfd_.get(), SIGKILL); // ESRCH: already ended
        // The pidfd becomes readable once the process has ended. This only waits; the reaping is
        // done by waitid in serve.
        pollfd ended{pidfd_.get(), POLLIN, 0};
        while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
        }
    }

    // Closing the write end gives the child end of file on its stdin, and queued bytes are dropped
    // unsent. The wake makes the I/O thread rebuild its poll set without stdin.
    void release() override {
        {
            std::lock_guard guard(mutex_);
            input_.reset();
            pending_.clear();
        }
        wake();
    }

    // The I/O thread's work: runs until the process has ended and both outputs are closed.
    void serve(const ProcessEventSink& sink) {
        LineSplitter out_lines, err_lines;
        const auto line_sink = [&sink](ProcessEvent::Kind kind) {
            return [&sink, kind](std::string line) {
                sink(ProcessEvent{kind, std::move(line), std::nullopt});
            };
        };
        // Runs while either output is open. The process may outlive both, and waitid below then
        // waits for it.
        while (output_.valid() || errors_.valid()) {
            // Up to four slots: stdout, stderr, wake and stdin. An absent one gets slot -1, which
            // ready treats as not ready.
            std::array<pollfd, 4> fds{};
            nfds_t count = 0;
            const auto add = [&](bool wanted, int fd, short events) {
                if (!wanted)
                    return -1;
                fds[count] = pollfd{fd, events, 0};
                return static_cast<int>(count++);
            };
            // stdin is watched for POLLOUT only while bytes are queued, because an empty, writable
            // pipe would otherwise wake poll over and over.
            const int input_fd = input_waiting();
            const int out_slot = add(output_.valid(), output_.get(), POLLIN);
            const int err_slot = add(errors_.valid(), errors_.get(), POLLIN);
            const int wake_slot = add(true, wake_.get(), POLLIN);
            const int in_slot = add(input_fd >= 0, input_fd, POLLOUT);
            const auto ready = [&](int slot) { return slot >= 0 && fds[slot].revents != 0; };
            if (::poll(fds.data(), count, -1) < 0) {
                if (errno == EINTR)
                    continue;
                sink(ProcessEvent{ProcessEvent::Kind::error, "poll failed: " + os_error_text(errno),
                                  std::nullopt});
                // After a poll failure the loop is left, but the process is still reaped and its
                // end reported.
                break;
            }
            if (ready(wake_slot)) {
                // Reading resets the eventfd counter, so it stops waking poll; the wake itself
                // only makes the loop rebuild its poll set.
                std::uint64_t wakes = 0;
                (void)!::read(wake_.get(), &wakes, sizeof wakes);
            }
            if (ready(in_slot))
                flush_pending();
            if (ready(out_slot))
                read_output(output_, out_lines, line_sink(ProcessEvent::Kind::stdout_line), sink);
            if (ready(err_slot))
                read_output(errors_, err_lines, line_sink(ProcessEvent::Kind::stderr_line), sink);
        }
        siginfo_t info{};
        // Reaps the child through its pidfd; WEXITED also fills info with how it ended.
        while (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) != 0) {
            if (errno == EINTR)
                continue;
            sink(ProcessEvent{ProcessEvent::Kind::error, "wait failed: " + os_error_text(errno),
                              std::nullopt});
            // When the wait fails, no terminated event follows the error.
            return;
        }
        sink(ProcessEvent{ProcessEvent::Kind::terminated, {}, exit_code_of(info)});
    }

  private:
    // For example, a normal exit with 3 gives 3, end()'s SIGKILL gives 1, and a SIGTERM from
    // elsewhere gives no code.
    std::optional<std::int32_t> exit_code_of(const siginfo_t& info) const {
        if (info.si_code == CLD_EXITED)
            return static_cast<std::int32_t>(info.si_status);
        // Ending the process stands for ending it with exit code 1; a process ended by any
        // other signal has no exit code.
        if (ended_by_us_ && info.si_status == SIGKILL)
            return 1;
        return std::nullopt;
    }

    // Writes what the pipe takes now; nullopt (with input_error_ set) on a broken pipe.
    std::optional<std::size_t> write_some(std::string_view bytes) {
        // Keeps writing through partial writes until everything is written or the non-blocking
        // pipe is full (EAGAIN), and returns how many bytes went in.
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(input_.get(), bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                break;
            // A write that returns 0 is treated as a broken pipe. The queue is dropped because
            // those bytes can no longer be delivered.
            input_error_ = os_error_text(n < 0 ? errno : EPIPE);
            pending_.clear();
            return std::nullopt;
        }
        return done;
    }

    // Returns the descriptor to watch for writing, or -1 when nothing is queued, input is closed,
    // or input has failed.
    int input_waiting() {
        std::lock_guard guard(mutex_);
        return input_.valid() && !pending_.empty() && !input_error_ ? input_.get() : -1;
    }

    void flush_pending() {
        std::lock_guard guard(mutex_);
        // Checks again under the lock, since release may have closed input between the poll and
        // here.
        if (!input_.valid() || pending_.empty())
            return;
        if (auto written = write_some(pending_))
            pending_.erase(0, *written);
    }

    template <typename LineHandler>
    void read_output(UniqueFd& fd, LineSplitter& lines, const LineHandler& on_line,
                     const ProcessEventSink& sink) {
        // A 64 KiB buffer on the I/O thread's stack for each read.
        std::array<char, 65536> buffer;
        // Only one read per ready event; the next poll decides whether more is waiting.
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n > 0) {
            lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), on_line);
            return;
        }
        // EAGAIN only means the pipe is empty for now.
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n < 0)
            sink(ProcessEvent{ProcessEvent::Kind::error, "read failed: " + os_error_text(errno),
                              std::nullopt});
        // End of file, or a read error, ends this stream. The unterminated tail goes out as its
        // last line, and closing the descriptor takes it out of the poll loop.
        lines.finish(on_line);
        fd.reset();
    }

    void wake() {
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    }

    std::mutex mutex_; // guards input_, pending_ and input_error_
    UniqueFd input_;
    std::string pending_;
    std::optional<std::string> input_error_;
    UniqueFd output_;
    UniqueFd errors_;
    UniqueFd pidfd_;
    UniqueFd wake_;
    // Written by end on any thread and read by the I/O thread once the process has ended.
    std::atomic<bool> ended_by_us_{false};
};

// Owns the spawn actions and attributes, so every early return destroys them.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnActions() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnActions() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

} // namespace

// Waits for every I/O thread; each returns only after its process has ended or its wait failed.
LinuxProcessLauncher::~LinuxProcessLauncher() {
    join_all();
}

// Swaps the list out under the lock and joins outside it.
void LinuxProcessLauncher::join_all() {
    std::vector<Worker> workers;
    {
        std::lock_guard guard(mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers)
        worker.thread.join();
}

// Joins only threads that have set their done flag. Setting it is a thread's last step, so these
// joins return quickly.
void LinuxProcessLauncher::join_finished() {
    std::lock_guard guard(mutex_);
    std::erase_if(workers_, [](Worker& worker) {
        if (!worker.done->load())
            return false;
        worker.thread.join();
        return true;
    });
}

std::expected<std::shared_ptr<ChildProcess>, std::string>
LinuxProcessLauncher::launch(const LaunchRequest& request, ProcessEventSink sink) {
    // Finished threads from earlier launches are collected only here, at the next launch.
    join_finished();
    auto input = make_pipe();
    auto output = make_pipe();
    auto errors = make_pipe();
    // A failed pipe ends the launch; pipes already made are closed by their UniqueFds.
    for (const auto* pipe : {&input, &output, &errors})
        if (!*pipe)
            return std::unexpected(os_error_text(pipe->error()));

    SpawnActions spawn;
    posix_spawn_file_actions_adddup2(&spawn.actions, input->read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, output->write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, errors->write.get(), STDERR_FILENO);
    // Closes every descriptor from 3 up in the child, so no pipe end or other descriptor of this
    // process reaches it.
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
    // The child starts with default signal handling (we ignore SIGPIPE) and nothing blocked.
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);
    posix_spawnattr_setsigmask(&spawn.attributes, &empty);
    posix_spawnattr_setflags(&spawn.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const std::string program = request.program.string();
    // argv[0] is the program path, followed by the requested arguments. The char pointers point
    // into args, which lives until the spawn is done.
    std::vector<std::string> args{program};
    args.insert(args.end(), request.arguments.begin(), request.arguments.end());
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn returns its error code instead of setting errno.
    if (const int error = ::posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attributes,
                                        argv.data(), environ);
        error != 0)
        return std::unexpected(os_error_text(error));

    // Without a pidfd the child cannot be watched, so it is killed and reaped at once by its pid.
    // That pid cannot be reused before this waitpid reaps it.
    UniqueFd pidfd(open_pidfd(pid));
    if (!pidfd.valid()) {
        const int error = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::unexpected(os_error_text(error));
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) {
        const int error = errno;
        signal_pidfd(pidfd.get(), SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::unexpected(os_error_text(error));
    }
    ::fcntl(input->write.get(), F_SETFL, ::fcntl(input->write.get(), F_GETFL) | O_NONBLOCK);

    // The process keeps the parent's ends. The child-side ends are closed when input, output and
    // errors go out of scope on return, so the outputs reach end of file once the child exits.
    auto process = std::make_shared<SpawnedProcess>(
        std::move(input->write), std::move(output->read), std::move(errors->read), std::move(pidfd),
        std::move(wake));
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The thread shares ownership of the process, so the process lives until serve returns even if
    // the caller drops its handle.
    std::thread thread([process, sink = std::move(sink), done] {
        ::pthread_setname_np(::pthread_self(), "engine-io");
        process->serve(sink);
        // The thread's last step, read by join_finished.
        done->store(true);
    });
    std::lock_guard guard(mutex_);
    workers_.push_back(Worker{std::move(thread), std::move(done)});
    return process;
}

} // namespace noltbox
