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

// What the launched process executes: the program at a path, or an open file.
struct ExecTarget {
    const char* path = nullptr; // used when there is no file
    int file = -1;
};

// In the launched process, before exec: only async-signal-safe calls.
[[noreturn]] void exec_detached(const ExecTarget& target, char* const* argv, int report) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
        if (grandchild < 0) {
            const int error = errno;
            (void)!::write(report, &error, sizeof error);
        }
        ::_exit(0);
    }
    // Our descriptors stay with us; the report pipe closes by itself on exec. The file being
    // run stays open: the kernel refuses to run a file whose descriptor closes on exec when
    // an interpreter must read it by its /dev/fd name afterwards (a "#!" script, or a format
    // registered with binfmt_misc such as Wine's for "MZ" programs), and nothing tells
    // beforehand which interpreter the kernel picks.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    if (target.file >= 0 && ::fcntl(target.file, F_SETFD, 0) != 0) {
        const int error = errno;
        (void)!::write(report, &error, sizeof error);
        ::_exit(127);
    }
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (target.file >= 0)
        ::fexecve(target.file, argv, environ);
    else
        ::execv(target.path, argv);
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

LaunchResult launch(const std::string& program, const std::string& parameters,
                    const ExecTarget& target) {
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
        exec_detached(target, argv.data(), report[1]);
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
    return launch(program, parameters, ExecTarget{program.c_str()});
}

LaunchResult ExecLauncher::open_file(StoredFile& program, const std::string& parameters) {
    return launch(program.path(), parameters, ExecTarget{nullptr, program.native_handle()});
}

} // namespace nolt::update
