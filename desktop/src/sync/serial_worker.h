#pragma once
// Runs tasks one after another, in the order they were posted, on a thread of its own, so that
// work which may wait long (an engine restart waits on the engine's lifecycle) keeps off the UI
// thread. post() never waits.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace noltbox {

class SerialWorker {
  public:
    // `name` names the thread (at most 15 bytes are kept).
    explicit SerialWorker(std::string name);
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;
    ~SerialWorker();

    // Queues `task`; dropped once stop() has begun.
    void post(std::function<void()> task);
    // Drops the tasks not yet begun and waits for the one running, if any. Must not be called
    // from a task, nor while holding what a running task may wait for.
    void stop();

  private:
    void run(const std::string& name);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_; // last: starts once the rest exists
};

} // namespace noltbox
