#include "linux/exec_launcher.h"

#include "install/command_line.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace nolt::update {

namespace {

constexpr std::int64_t started = 33;

// In the launched process, before exec: only async-signal-safe calls.
[[noreturn]] void exec_detached(const char* program, char* const* argv, int report) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
        if (grandchild < 0) {
            const int error = errno;
            (void)!::write(report, &error, sizeof error);
        }
        ::_exit(0);
    }
    // Our descriptors stay with us; the report pipe closes by itself on exec.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(program, argv);
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

} // namespace

LaunchResult launch_result_for_errno(int error) {
    std::int64_t code = 5;
    switch (error) {
    case ENOENT:
        code = 2;
        break;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
        code = 3;
        break;
    case ENOMEM:
    case E2BIG:
        code = 8;
        break;
    case ENOEXEC:
        code = 11;
        break;
    case ETXTBSY:
        code = 26;
        break;
    default:
        break;
    }
    return {code, std::strerror(error)};
}

LaunchResult ExecLauncher::open(const std::string& program, const std::string& parameters) {
    std::vector<std::string> arguments = split_windows_parameters(parameters);
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return {0, std::strerror(errno)};
    const pid_t child = ::fork();
    if (child == 0)
        exec_detached(program.c_str(), argv.data(), report[1]);
    ::close(report[1]);
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        return {0, std::strerror(error)};
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error))
        return launch_result_for_errno(error);
    return {started, {}};
}

} // namespace nolt::update
