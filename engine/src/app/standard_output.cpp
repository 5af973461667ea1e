#include "app/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace nolt {

namespace {

// How long the exit waits for a line in progress; a reader that stopped reading must not keep
// the engine from ending.
constexpr auto exit_wait = std::chrono::seconds(2);

std::timed_mutex& stdout_mutex() {
    static std::timed_mutex mutex;
    return mutex;
}

// Partial writes are continued; a failing stream is given up silently.
void write_all(int fd, std::string_view text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace

void write_stdout(std::string_view text) {
    std::lock_guard guard(stdout_mutex());
    write_all(STDOUT_FILENO, text);
}

void write_stderr(std::string_view text) {
    write_all(STDERR_FILENO, text);
}

void exit_process(int code) {
    write_stdout_and_exit("", code);
}

void write_stdout_and_exit(std::string_view text, int code) {
    // Held until the end: no line can start or be cut off any more. Without it, another
    // thread is stuck writing to a reader that stopped reading: the text would block too.
    if (stdout_mutex().try_lock_for(exit_wait))
        write_all(STDOUT_FILENO, text);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

void ignore_broken_pipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace nolt
