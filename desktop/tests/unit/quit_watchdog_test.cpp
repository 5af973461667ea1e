#include "app/quit_watchdog.h"

#include <gtest/gtest.h>

#include <future>

namespace noltbox {
namespace {

using namespace std::chrono_literals;

// Armed, it ends the quit with the first arm's exit code once the bound has passed.
TEST(QuitWatchdog, OverrunGetsTheFirstExitCodeAfterTheBound) {
    std::promise<int> overrun;
    const auto armed_at = std::chrono::steady_clock::now();
    QuitWatchdog watchdog([&](int exit_code) { overrun.set_value(exit_code); }, 50ms);
    watchdog.arm(0);
    watchdog.arm(3);
    auto fired = overrun.get_future();
    ASSERT_EQ(fired.wait_for(60s), std::future_status::ready);
    EXPECT_GE(std::chrono::steady_clock::now() - armed_at, 50ms);
    EXPECT_EQ(fired.get(), 0);
}

// A program that ends before the bound (here: the watchdog goes first) is never cut short, and
// one that never quits never arms it.
TEST(QuitWatchdog, NeverFiresUnarmedOrOnceGone) {
    bool fired = false;
    {
        QuitWatchdog unarmed([&](int) { fired = true; }, 1ms);
    }
    {
        QuitWatchdog armed([&](int) { fired = true; }, 60s);
        armed.arm(0);
    }
    EXPECT_FALSE(fired);
}

} // namespace
} // namespace noltbox
