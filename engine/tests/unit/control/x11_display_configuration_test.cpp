#include "display/monitor_queries.h"
#include "platform/linux/x11_display_configuration.h"

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) would clash with its names.
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace nolt {
namespace {

// An Xvfb server of its own for one test; skipped where Xvfb is not installed.
class XvfbServer {
  public:
    XvfbServer() {
        if (!std::filesystem::exists("/usr/bin/Xvfb"))
            return;
        display_ = ":" + std::to_string(90 + getpid() % 500);
        const char* argv[] = {"/usr/bin/Xvfb", display_.c_str(), "-screen", "0",    "1920x1080x24",
                              "-noreset",      "-nolisten",      "tcp",     nullptr};
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            return;
        for (int i = 0; i < 100 && !ready(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~XvfbServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool ready() const {
        if (pid_ <= 0)
            return false;
        Display* probe = XOpenDisplay(display_.c_str());
        if (probe == nullptr)
            return false;
        XCloseDisplay(probe);
        return true;
    }
    const std::string& name() const { return display_; }

  private:
    std::string display_;
    pid_t pid_ = -1;
};

TEST(X11DisplayConfiguration, MonitorsAndCursorOfARealServer) {
    XvfbServer server;
    if (!server.ready())
        GTEST_SKIP() << "Xvfb is not available";
    setenv("DISPLAY", server.name().c_str(), 1);
    auto configuration = new_x11_display_configuration();

    auto monitors = configuration->enumerate_monitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].device_name, "\\\\.\\DISPLAY1");
    EXPECT_EQ(monitors[0].width, 1920);
    EXPECT_EQ(monitors[0].height, 1080);
    EXPECT_EQ(monitors[0].left, 0);
    EXPECT_EQ(monitors[0].top, 0);
    EXPECT_TRUE(monitors[0].primary); // Xvfb names no primary output: the first one is
    EXPECT_EQ(primary_monitor(*configuration)->device_name, "\\\\.\\DISPLAY1");

    Display* display = XOpenDisplay(server.name().c_str());
    ASSERT_NE(display, nullptr);
    XWarpPointer(display, 0, DefaultRootWindow(display), 0, 0, 0, 0, 300, 200);
    XSync(display, False);
    XCloseDisplay(display);

    auto cursor = configuration->cursor_position();
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->x, 300);
    EXPECT_EQ(cursor->y, 200);
    EXPECT_EQ(configuration->monitor_from_point(*cursor), monitors[0].handle);
    EXPECT_FALSE(configuration->monitor_from_point({1920, 0}));
    CursorLookupCache cache;
    EXPECT_EQ(display_under_cursor(*configuration, cache,
                                   [] { return std::vector<VirtualDisplayTarget>{}; }),
              "physical:1");
    unsetenv("DISPLAY");
}

TEST(X11DisplayConfiguration, NoDisplayMeansNoMonitors) {
    unsetenv("DISPLAY");
    auto configuration = new_x11_display_configuration();
    EXPECT_TRUE(configuration->enumerate_monitors().empty());
    EXPECT_FALSE(configuration->cursor_position());
    EXPECT_FALSE(primary_monitor(*configuration));
}

} // namespace
} // namespace nolt
