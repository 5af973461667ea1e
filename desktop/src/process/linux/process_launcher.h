#pragma once
// Child processes on Linux: posix_spawn with three pipes, a pidfd to end and await the process
// without pid reuse races, and one I/O thread per process that reads both output pipes, feeds
// queued input as the process reads it, and reports the end.

#include "process/child_process.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace noltbox {

class LinuxProcessLauncher : public ProcessLauncher {
  public:
    LinuxProcessLauncher() = default;
    LinuxProcessLauncher(const LinuxProcessLauncher&) = delete;
    LinuxProcessLauncher& operator=(const LinuxProcessLauncher&) = delete;
    ~LinuxProcessLauncher() override;

    std::expected<std::shared_ptr<ChildProcess>, std::string>
    launch(const LaunchRequest& request, ProcessEventSink sink) override;

    // Waits for every I/O thread; each ends once its process has ended.
    void join_all();

  private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void join_finished();

    std::mutex mutex_;
    std::vector<Worker> workers_;
};

} // namespace noltbox
