// Display paths on a real X server: the targets the driver stand-in lists on the root window
// are active while their RandR monitor exists; modes are the monitors' sizes.
#include "platform/linux/x11/display_targets_property.h"
#include "platform/linux/x11/x11_display_paths.h"
#include "platform/linux/x11/x11_randr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace nolt {
namespace {

// An Xvfb server of this test's own; the server picks a free display number (-displayfd).
class OwnXvfb {
  public:
    OwnXvfb() {
        if (!std::filesystem::exists("/usr/bin/Xvfb"))
            return;
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const std::string fd_text = std::to_string(fds[1]);
        const char* argv[] = {"/usr/bin/Xvfb", "-displayfd", fd_text.c_str(), "-noreset",
                              "-nolisten",     "tcp",        "-screen",       "0",
                              "3840x2160x24",  nullptr};
        // Quiet: with -displayfd it reports each display number it finds taken.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const bool spawned =
            posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its write end so that only Xvfb holds it; if the server exits without
        // writing, the read returns nothing and display_ stays empty instead of the wait running
        // out.
        close(fds[1]);
        pollfd ready{fds[0], POLLIN, 0};
        // Reading at most 15 bytes keeps the zero in number[15], so the text stays terminated; a
        // reply of "99" followed by a newline becomes ":99".
        char number[16] = {};
        if (spawned && poll(&ready, 1, 15000) == 1 && read(fds[0], number, 15) > 0)
            display_ = ":" + std::string(number).substr(0, std::string(number).find('\n'));
        close(fds[0]);
    }
    // Only a spawned server (pid_ above zero) is sent SIGTERM, and waitpid reaps it before the
    // test process goes on.
    ~OwnXvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Copies are deleted so that exactly one object stops and reaps the server.
    OwnXvfb(const OwnXvfb&) = delete;
    OwnXvfb& operator=(const OwnXvfb&) = delete;
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// Checks that the target list on the root window counts only where a RandR monitor of the same
// name exists, and that modes come from that monitor's rectangle.
TEST(X11DisplayPaths, TargetsOfShownMonitors) {
    OwnXvfb server;
    if (server.display().empty())
        GTEST_SKIP() << "Xvfb is not available";
    // DISPLAY must name this server before RandrSession::open and new_x11_display_paths connect,
    // and both read it.
    setenv("DISPLAY", server.display().c_str(), 1);
    auto session = x11::RandrSession::open();
    ASSERT_TRUE(session);
    auto paths = new_x11_display_paths();
    auto active = paths->active_paths();
    ASSERT_TRUE(active);
    EXPECT_TRUE(active->empty()); // no target list yet

    ASSERT_TRUE(session->set_monitor({.name = "\\\\.\\DISPLAY5",
                                      .x = 1920,
                                      .y = 0,
                                      .width = 1280,
                                      .height = 720,
                                      .width_mm = 338,
                                      .height_mm = 190,
                                      .primary = false,
                                      .outputs = {}}));
    // Both entries share adapter {77, 1}; the third field comes back as the mode's frequency, 90
    // for DISPLAY5.
    const std::vector<x11::DisplayTargetEntry> targets{
        {{77, 1}, 300, 90, "\\\\.\\DISPLAY5"},
        {{77, 1}, 301, 60, "\\\\.\\DISPLAY6"}, // listed, but its monitor is not shown
    };
    session->set_root_text_property(x11::display_targets_property,
                                    x11::format_display_targets(targets));

    // The same paths object is asked again, so the property and the monitors are read on each call
    // rather than once.
    active = paths->active_paths();
    ASSERT_TRUE(active);
    ASSERT_EQ(active->size(), 1u);
    EXPECT_EQ((*active)[0].target_adapter, (AdapterId{77, 1}));
    EXPECT_EQ((*active)[0].target_id, 300u);
    auto name = paths->source_device_name((*active)[0].source_adapter, (*active)[0].source_id);
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, "\\\\.\\DISPLAY5");
    // Target 301 is listed but has no monitor, so it has no source name either.
    EXPECT_FALSE(paths->source_device_name({77, 1}, 301));

    auto mode = paths->current_mode("\\\\.\\DISPLAY5");
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->width, 1280u);
    EXPECT_EQ(mode->height, 720u);
    EXPECT_EQ(mode->frequency, 90u);
    EXPECT_FALSE(paths->current_mode("\\\\.\\DISPLAY6"));

    // A new size keeps the monitor's place; one beyond the screen is refused.
    EXPECT_EQ(paths->change_mode("\\\\.\\DISPLAY5", {1920, 1080, 60}), mode_change_successful);
    auto monitors = session->monitors();
    auto changed =
        std::ranges::find(monitors, std::string("\\\\.\\DISPLAY5"), &x11::RandrMonitor::name);
    ASSERT_NE(changed, monitors.end());
    EXPECT_EQ(changed->x, 1920);
    EXPECT_EQ(changed->width, 1920);
    EXPECT_EQ(changed->height, 1080);
    // At x 1920 a width of 2560 ends at 4480, past the screen's 3840, so the mode is refused as
    // bad; 1920 ended exactly at 3840.
    EXPECT_EQ(paths->change_mode("\\\\.\\DISPLAY5", {2560, 1440, 60}), mode_change_bad_mode);
    // With no monitor named DISPLAY6 the result is a failure, not a bad mode.
    EXPECT_EQ(paths->change_mode("\\\\.\\DISPLAY6", {1280, 720, 60}), mode_change_failed);

    // The property still lists both targets, but without its monitor DISPLAY5 no longer counts as
    // active.
    session->delete_monitor("\\\\.\\DISPLAY5");
    active = paths->active_paths();
    ASSERT_TRUE(active);
    EXPECT_TRUE(active->empty());
}

} // namespace
} // namespace nolt
