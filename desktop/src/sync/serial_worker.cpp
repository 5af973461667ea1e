/*
 * The constructor starts one thread that runs run(). It waits on the condition variable, takes the
 * oldest task under the mutex and runs it with the lock released. stop() sets the flag, empties
 * the queue, wakes the thread and joins it.
 */
#include "sync/serial_worker.h"

#include <pthread.h>

namespace noltbox {

SerialWorker::SerialWorker(std::string name)
    : thread_([this, name = std::move(name)] { run(name); }) {}

SerialWorker::~SerialWorker() {
    stop();
}

void SerialWorker::post(std::function<void()> task) {
    std::lock_guard guard(mutex_);
    if (stopping_)
        return;
    tasks_.push_back(std::move(task));
    changed_.notify_one();
}

void SerialWorker::stop() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
        tasks_.clear();
        changed_.notify_one();
    }
    // Joining from the worker's own thread is refused by std::thread, so that case only sets the
    // flag.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void SerialWorker::run(const std::string& name) {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    while (true) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (stopping_)
                return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // The task runs unlocked, so post() can queue more work while it runs.
        task();
    }
}

} // namespace noltbox
