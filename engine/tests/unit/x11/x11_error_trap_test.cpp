// GoogleTest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include "platform/linux/x11/x11_objects.h"
#include "xvfb_fixture.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <thread>

namespace nolt {
namespace {

using test::XvfbServer;

class X11ErrorTrap : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server.ready())
            GTEST_SKIP() << "Xvfb is not available";
        first.reset(XOpenDisplay(server.name().c_str()));
        second.reset(XOpenDisplay(server.name().c_str()));
        ASSERT_TRUE(first && second);
        install_quiet_x_error_handler();
    }

    // A request the server refuses with BadValue: there is no monitor of that name.
    static void provoke_error(Display* display) {
        XRRDeleteMonitor(display, DefaultRootWindow(display),
                         XInternAtom(display, "no such monitor", False));
    }

    static constexpr int randr_delete_monitor = 44; // RandR's minor opcode

    XvfbServer server;
    DisplayConnection first;
    DisplayConnection second;
};

TEST_F(X11ErrorTrap, CatchesOnlyItsOwnConnectionsErrors) {
    XErrorTrap trap(first.get());
    provoke_error(second.get());
    XSync(second.get(), False); // reaches the process's handler, belongs to nobody's trap
    EXPECT_EQ(trap.sync(), std::nullopt);

    provoke_error(first.get());
    auto error = trap.sync();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error_code, BadValue);
    EXPECT_EQ(error->minor_code, randr_delete_monitor);
    EXPECT_EQ(trap.sync(), std::nullopt); // reported once

    // An error of a request made before the trap opened is not the trap's.
    provoke_error(first.get());
    XErrorTrap later(first.get());
    EXPECT_EQ(later.sync(), std::nullopt);
}

TEST_F(X11ErrorTrap, NestedTrapHandsBack) {
    XErrorTrap outer(first.get());
    {
        XErrorTrap inner(first.get());
        provoke_error(first.get());
        EXPECT_TRUE(inner.sync());
    }
    EXPECT_EQ(outer.sync(), std::nullopt);
    provoke_error(first.get());
    EXPECT_TRUE(outer.sync());
}

// Two threads, each with a connection and a trap: every error lands in the trap of the
// connection that caused it, none in the other's.
TEST_F(X11ErrorTrap, ThreadsKeepTheirErrorsApart) {
    constexpr int rounds = 300;
    std::atomic<int> failing_seen{0};
    std::thread failing([&] {
        XErrorTrap trap(second.get());
        for (int i = 0; i < rounds; ++i) {
            provoke_error(second.get());
            if (trap.sync())
                ++failing_seen;
        }
    });
    int clean_seen = 0;
    {
        XErrorTrap trap(first.get());
        for (int i = 0; i < rounds; ++i) {
            XRRFreeScreenResources(
                XRRGetScreenResourcesCurrent(first.get(), DefaultRootWindow(first.get())));
            if (trap.sync())
                ++clean_seen;
        }
    }
    failing.join();
    EXPECT_EQ(clean_seen, 0);
    EXPECT_EQ(failing_seen.load(), rounds);
}

} // namespace
} // namespace nolt
