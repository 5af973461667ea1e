#include "bridge/state_notifier.h"
#include "platform/fake/virtual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace nolt {
namespace {

using namespace std::chrono_literals;

// A virtual clock that knows when the notifier has caught up: it has started a wait after
// seeing the current time, with a deadline still ahead.
class SteppingClock final : public Clock {
  public:
    MonoTime now() const override { return inner_.now(); }
    WallTime wall_now() const override { return inner_.wall_now(); }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    MonoTime deadline) override {
        {
            std::lock_guard guard(mutex_);
            ++entries_;
            seen_ = inner_.now();
            deadline_ = deadline;
        }
        changed_.notify_all();
        return inner_.wait_until(lock, cv, deadline);
    }

    // Advances time and returns once the waiting thread has reacted to it.
    void advance(std::chrono::milliseconds step) {
        std::uint64_t before = entries();
        inner_.advance(step);
        settle_after(before);
    }

    // Returns once the waiting thread has entered a wait after `before` entries.
    void settle_after(std::uint64_t before) {
        std::unique_lock lock(mutex_);
        bool settled = changed_.wait_for(lock, 10s, [&] {
            return entries_ > before && seen_ == inner_.now() && deadline_ > seen_;
        });
        ASSERT_TRUE(settled);
    }

    // Returns once the waiting thread waits with exactly `remaining` left (a pause it began).
    void settle_in_pause(std::uint64_t before, Clock::MonoTime::duration remaining) {
        std::unique_lock lock(mutex_);
        bool settled = changed_.wait_for(lock, 10s, [&] {
            return entries_ > before && seen_ == inner_.now() && deadline_ - seen_ == remaining;
        });
        ASSERT_TRUE(settled);
    }

    std::uint64_t entries() const {
        std::lock_guard guard(mutex_);
        return entries_;
    }

  private:
    fake::VirtualClock inner_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t entries_ = 0;
    MonoTime seen_{};
    MonoTime deadline_{};
};

class StateNotifierTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto [sender, receiver] = make_channel<StateChange>();
        sender_ = std::move(sender);
        start_ = clock_.now();
        thread_ = std::thread([this, receiver = std::move(receiver)]() mutable {
            state_notifier_loop(receiver, clock_, [this] {
                std::lock_guard guard(mutex_);
                emitted_.push_back(clock_.now() - start_);
            });
        });
        clock_.settle_after(0);
    }

    void TearDown() override {
        sender_ = Sender<StateChange>(); // the channel closes: the loop must end
        thread_.join();
    }

    std::vector<Clock::MonoTime::duration> emitted() {
        std::lock_guard guard(mutex_);
        return emitted_;
    }

    SteppingClock clock_;
    Sender<StateChange> sender_;
    Clock::MonoTime start_;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Clock::MonoTime::duration> emitted_;
};

TEST_F(StateNotifierTest, WritesStateEveryThreeSecondsWithoutChanges) {
    clock_.advance(2999ms);
    EXPECT_TRUE(emitted().empty());
    clock_.advance(1ms);
    for (int second = 4; second <= 10; ++second)
        clock_.advance(1000ms);
    using D = Clock::MonoTime::duration;
    EXPECT_EQ(emitted(), (std::vector<D>{3s, 6s, 9s}));
}

TEST_F(StateNotifierTest, CoalescesABurstOfChangesAfterTwentyMilliseconds) {
    clock_.advance(1000ms);
    std::uint64_t before = clock_.entries();
    for (int i = 0; i < 10; ++i)
        sender_.send(StateChange{});
    clock_.settle_in_pause(before, 20ms);
    clock_.advance(19ms);
    EXPECT_TRUE(emitted().empty());
    clock_.advance(1ms);
    EXPECT_EQ(emitted().size(), 1u);
    // The idle interval starts again from the change, not from the start.
    clock_.advance(2999ms);
    clock_.advance(1ms);
    using D = Clock::MonoTime::duration;
    EXPECT_EQ(emitted(), (std::vector<D>{1020ms, 4020ms}));
}

TEST(StateNotifier, EndsWhenTheSenderIsGone) {
    auto [sender, receiver] = make_channel<StateChange>();
    sender.send(StateChange{});
    { auto gone = std::move(sender); }
    int emitted = 0;
    fake::VirtualClock clock;
    std::thread advancer([&] {
        clock.await_waiters(1);
        clock.advance(20ms);
    });
    state_notifier_loop(receiver, clock, [&] { ++emitted; });
    advancer.join();
    // The signal that was already waiting is still written once.
    EXPECT_EQ(emitted, 1);
}

} // namespace
} // namespace nolt
