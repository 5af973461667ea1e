// The wake-up a channel gives a receiver that waits on something else.

#include "core/channel.h"
#include "core/wake_signal.h"
#include "platform/fake/virtual_clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace nolt {
namespace {

using namespace std::chrono_literals;

TEST(WakeSignal, WaitEndsWhenRaisedOrAtTheDeadline) {
    fake::VirtualClock clock;
    WakeSignal wake;
    const auto start = clock.now();

    wake.raise();
    EXPECT_TRUE(wake.wait_for(clock, 1s)) << "raised before: no wait";
    EXPECT_TRUE(wake.raised()) << "only the waiting side clears it";
    wake.clear();

    bool raised = true;
    std::thread waiter([&] { raised = wake.wait_for(clock, 1s); });
    ASSERT_TRUE(clock.await_waiters(1));
    clock.advance(1s);
    waiter.join();
    EXPECT_FALSE(raised);

    waiter = std::thread([&] { raised = wake.wait_for(clock, 1s); });
    ASSERT_TRUE(clock.await_waiters(1));
    wake.raise();
    waiter.join();
    EXPECT_TRUE(raised);
    EXPECT_EQ(clock.now() - start, 1s);
}

TEST(WakeSignal, ChannelRaisesItOnEverySendAndWhenTheLastSenderGoes) {
    auto [sender, receiver] = make_channel<int>();
    auto wake = std::make_shared<WakeSignal>();
    receiver.wake_on_change(wake);

    sender.send(1);
    EXPECT_TRUE(wake->raised());
    wake->clear();
    EXPECT_EQ(receiver.try_recv(), 1);
    EXPECT_FALSE(wake->raised()) << "receiving does not raise it";

    Sender<int> second = sender;
    second = Sender<int>();
    EXPECT_FALSE(wake->raised()) << "a sender is left";
    sender = Sender<int>();
    EXPECT_TRUE(wake->raised()) << "the channel is closed now";

    // A receiver that closed refuses items: nothing to wake it for.
    auto [refused_sender, closed_receiver] = make_channel<int>();
    auto quiet = std::make_shared<WakeSignal>();
    closed_receiver.wake_on_change(quiet);
    closed_receiver.close();
    EXPECT_FALSE(refused_sender.send(2));
    EXPECT_FALSE(quiet->raised());
}

} // namespace
} // namespace nolt
