#pragma once
// Child processes with piped standard streams: the launcher starts one and hands back a handle;
// the process's events (output lines, then its end) go, one at a time and in order, to a sink
// that the caller gives. The sink runs on a thread of the launcher; while it has not returned,
// the launcher reads no further output, so a fast writer is held up, not dropped.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace noltbox {

struct ProcessEvent {
    enum class Kind {
        stdout_line, // one line with its "\n" (the very last one may lack it)
        stderr_line, // likewise
        error,       // a failed read or wait; `text` says what failed
        terminated,  // the last event: the process has ended, with its code when it has one
    };
    Kind kind = Kind::stdout_line;
    std::string text;
    std::optional<std::int32_t> exit_code;
};

using ProcessEventSink = std::function<void(const ProcessEvent&)>;

// The handle on a started process. Every operation may be called from any thread.
class ChildProcess {
  public:
    virtual ~ChildProcess() = default;
    // Hands bytes to the process's standard input without ever blocking: what the pipe cannot
    // take now is queued and written as the process reads. An error text when the input is
    // already known to be broken or closed.
    virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
    // Ends the process (reported with exit code 1 when it was still running) and waits until
    // it has ended. An already ended process is no error.
    virtual void end() = 0;
    // Closes the process's standard input without ending it.
    virtual void release() = 0;
};

struct LaunchRequest {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

class ProcessLauncher {
  public:
    virtual ~ProcessLauncher() = default;
    // Starts the process; its events go to `sink`. The error text carries the system's reason.
    virtual std::expected<std::shared_ptr<ChildProcess>, std::string>
    launch(const LaunchRequest& request, ProcessEventSink sink) = 0;
};

} // namespace noltbox
