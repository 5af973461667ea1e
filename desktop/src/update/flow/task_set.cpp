/*
 * Runs each task on its own jthread, with a shared flag set once the task's body returns. spawn
 * first reaps finished threads by moving them out of the list. The destructor requests a stop on
 * every thread before any is joined.
 */
#include "flow/task_set.h"

#include <pthread.h>

#include <atomic>

namespace nolt::update {

TaskSet::~TaskSet() {
    // Stop is requested on every thread before the local list joins them. The joins happen after
    // the lock is released.
    std::list<Task> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks.swap(tasks_);
    }
    for (auto& task : tasks)
        task.thread.request_stop();
    // jthread joins when the list is destroyed.
}

void TaskSet::join_finished() {
    std::list<Task> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            // The flag is set only after the task body returns, so joining a moved-out thread
            // waits at most for its exit.
            if (it->done->load()) {
                auto next = std::next(it);
                finished.splice(finished.end(), tasks_, it);
                it = next;
            } else {
                ++it;
            }
        }
    }
    // Joined here, outside the lock.
}

void TaskSet::spawn(std::string name, std::function<void(std::stop_token)> task) {
    join_finished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread(
        [task = std::move(task), done, name = std::move(name)](std::stop_token stop) {
            // Linux thread names hold at most 15 bytes plus the terminator, so longer names are
            // cut.
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            task(stop);
            done->store(true);
        });
    std::lock_guard lock(mutex_);
    tasks_.push_back(Task{std::move(thread), std::move(done)});
}

} // namespace nolt::update
