/*
 * Checks that SerialWorker runs posted tasks one at a time, in posting order, on a thread other
 * than the one that posts them. It also checks that stop blocks until the task under way has
 * finished, then drops the queued tasks and any posted afterwards.
 */
#include "sync/serial_worker.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace noltbox {
namespace {

TEST(SerialWorker, RunsTasksInOrderOffTheCallingThread) {
    SerialWorker worker("test-worker");
    std::vector<int> order;
    std::promise<std::thread::id> ran_on;
    for (int i = 0; i < 5; ++i)
        worker.post([&order, i] { order.push_back(i); });
    worker.post([&ran_on] { ran_on.set_value(std::this_thread::get_id()); });
    // Because tasks run in order, this result means the five earlier tasks have finished, so order
    // is read without a lock.
    EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// stop() waits for the task that runs and drops the ones behind it and any posted later.
TEST(SerialWorker, StopWaitsForTheRunningTaskAndDropsTheRest) {
    SerialWorker worker("test-worker");
    std::promise<void> started, release;
    auto released = release.get_future();
    bool first_done = false, later_ran = false;
    worker.post([&] {
        started.set_value();
        released.wait();
        first_done = true;
    });
    worker.post([&] { later_ran = true; });
    started.get_future().wait();
    auto stopping = std::async(std::launch::async, [&] { worker.stop(); });
    // Still blocked after 100 ms, because the running task waits on release.
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release.set_value();
    stopping.get();
    EXPECT_TRUE(first_done);
    worker.post([&] { later_ran = true; });
    EXPECT_FALSE(later_ran);
}

} // namespace
} // namespace noltbox
