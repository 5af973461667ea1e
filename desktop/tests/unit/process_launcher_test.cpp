/*
 * Runs real child processes through LinuxProcessLauncher and checks what arrives at the event
 * sink. Standard output and standard error are cut into lines, with a final unterminated piece
 * delivered as it is, followed by one terminated event with the exit code. EventLog stores events
 * under a mutex from whatever thread calls the sink, and it lets a test block until termination.
 * The other tests cover writing to input, release closing input, end stopping the child, writes
 * after exit returning an error, death by a signal and a missing program.
 */
#include "process/linux/process_launcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>

namespace noltbox {
namespace {

// As in the program: a write to a process that has gone is an error, not the end of the tests.
const bool sigpipe_ignored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

// Collects a process's events and lets the test wait for its end (bounded).
class EventLog {
  public:
    // The sink captures this, so the log must outlive every process given it; each event is
    // appended and all waiters are woken.
    ProcessEventSink sink() {
        return [this](const ProcessEvent& event) {
            std::lock_guard guard(mutex_);
            events_.push_back(event);
            changed_.notify_all();
        };
    }
    std::vector<ProcessEvent> wait_for_end() {
        std::unique_lock lock(mutex_);
        // The predicate covers both spurious wakeups and a terminated event that arrived before
        // the wait began; 20 seconds bounds a hung child.
        const bool ended = changed_.wait_for(lock, std::chrono::seconds(20), [this] {
            return !events_.empty() && events_.back().kind == ProcessEvent::Kind::terminated;
        });
        EXPECT_TRUE(ended) << "the process did not end";
        // Returns what has arrived even after a timeout, once the failure is recorded, so the
        // caller's checks still run.
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ProcessEvent> events_;
};

// Keeps arrival order, so the expected vectors compare lines in the order they were printed.
std::vector<std::string> texts_of(const std::vector<ProcessEvent>& events,
                                  ProcessEvent::Kind kind) {
    std::vector<std::string> texts;
    for (const auto& event : events)
        if (event.kind == kind)
            texts.push_back(event.text);
    return texts;
}

LaunchRequest shell(std::string script) {
    return LaunchRequest{"/bin/sh", {"-c", std::move(script)}};
}

TEST(LinuxProcessLauncher, DeliversLinesThenTheExitCode) {
    LinuxProcessLauncher launcher;
    EventLog log;
    // The sleep splits "two" over two writes, so the expected lines show that pieces are joined up
    // to the newline; "last" is delivered without one when the output closes.
    auto process = launcher.launch(
        shell("printf 'one\\ntw'; sleep 0.05; printf 'o\\nlast'; echo oops >&2; exit 3"),
        log.sink());
    ASSERT_TRUE(process) << process.error();
    const auto events = log.wait_for_end();
    EXPECT_EQ(texts_of(events, ProcessEvent::Kind::stdout_line),
              (std::vector<std::string>{"one\n", "two\n", "last"}));
    EXPECT_EQ(texts_of(events, ProcessEvent::Kind::stderr_line),
              std::vector<std::string>{"oops\n"});
    EXPECT_EQ(events.back().exit_code, 3);
}

TEST(LinuxProcessLauncher, InputReachesTheProcessAndReleaseEndsItsInput) {
    LinuxProcessLauncher launcher;
    EventLog log;
    auto process = launcher.launch(LaunchRequest{"/bin/cat", {}}, log.sink());
    ASSERT_TRUE(process);
    ASSERT_TRUE((*process)->write("{\"cmd\":\"quit\"}\n"));
    (*process)->release(); // cat sees the end of its input and exits by itself
    const auto events = log.wait_for_end();
    EXPECT_EQ(texts_of(events, ProcessEvent::Kind::stdout_line),
              std::vector<std::string>{"{\"cmd\":\"quit\"}\n"});
    EXPECT_EQ(events.back().exit_code, 0);
}

TEST(LinuxProcessLauncher, WritingToAProcessThatDoesNotReadNeverBlocks) {
    LinuxProcessLauncher launcher;
    EventLog log;
    auto process = launcher.launch(shell("exec sleep 30"), log.sink());
    ASSERT_TRUE(process);
    // Far more than a pipe holds: the rest waits in the queue instead of blocking the caller.
    const std::string line(4096, 'x');
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE((*process)->write(line + "\n"));
    (*process)->end();
    const auto events = log.wait_for_end();
    EXPECT_EQ(events.back().exit_code, 1); // ended by us: reported as exit code 1
}

TEST(LinuxProcessLauncher, WriteToAnEndedProcessIsAnErrorNotASignal) {
    LinuxProcessLauncher launcher;
    EventLog log;
    // The shell closes its own input and exits, so a later write meets a closed pipe; with SIGPIPE
    // ignored above this comes back as the error text instead of ending the test run.
    auto process = launcher.launch(shell("exec 0<&-; exit 0"), log.sink());
    ASSERT_TRUE(process);
    log.wait_for_end();
    auto written = (*process)->write("{\"cmd\":\"refresh\"}\n");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("os error 32"), std::string::npos) << written.error();
    (*process)->end(); // ending an ended process is no error
}

TEST(LinuxProcessLauncher, ProcessKilledByAnotherSignalHasNoExitCode) {
    LinuxProcessLauncher launcher;
    EventLog log;
    // The shell sends SIGTERM to itself, so it dies by a signal rather than exiting and no exit
    // code is reported.
    auto process = launcher.launch(shell("kill -TERM $$"), log.sink());
    ASSERT_TRUE(process);
    EXPECT_FALSE(log.wait_for_end().back().exit_code.has_value());
}

TEST(LinuxProcessLauncher, MissingProgramIsASpawnError) {
    LinuxProcessLauncher launcher;
    EventLog log;
    // A spawn failure is returned by launch itself, with no terminated event, so the test checks
    // the result and never waits on the log.
    auto process =
        launcher.launch(LaunchRequest{"/nonexistent/nolt-engine", {"--engine"}}, log.sink());
    ASSERT_FALSE(process);
    EXPECT_EQ(process.error(), "No such file or directory (os error 2)");
}

} // namespace
} // namespace noltbox
