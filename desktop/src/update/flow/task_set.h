#pragma once
// Background tasks of the update flow, one thread each. Finished threads are joined when the
// next task starts; destroying the set asks every task to stop and joins them all, so no task
// outlives the objects it uses.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace nolt::update {

class TaskSet {
  public:
    TaskSet() = default;
    TaskSet(const TaskSet&) = delete;
    TaskSet& operator=(const TaskSet&) = delete;
    ~TaskSet();

    // Starts `task` on a thread named `name` (at most 15 bytes are kept) and returns at once.
    void spawn(std::string name, std::function<void(std::stop_token)> task);

  private:
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void join_finished();

    std::mutex mutex_;
    std::list<Task> tasks_;
};

} // namespace nolt::update
