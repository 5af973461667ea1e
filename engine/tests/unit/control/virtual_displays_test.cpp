// The driver dialogue over the in-process driver: opening and the version check, adding with
// the attach wait and the mode, removing, resetting, the ping thread and a lost device.
#include "display/virtual_displays/driver_virtual_displays.h"
#include "display/virtual_displays/vdd_ping.h"
#include "platform/fake/fake_vdd_system.h"
#include "platform/fake/virtual_clock.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace nolt::vdd {
namespace {

using testing::HasSubstr;

// Time moves only when someone waits: every sleep of the code under test passes at once.
class SteppingClock final : public Clock {
  public:
    MonoTime now() const override { return now_; }
    WallTime wall_now() const override { return WallTime{}; }
    // The wait never blocks: it moves now_ forward to the deadline (never back) and returns false.
    // The lock and condition variable are left untouched.
    bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable&,
                    MonoTime deadline) override {
        if (deadline > now_)
            now_ = deadline;
        return false;
    }

  private:
    MonoTime now_ = MonoTime{} + std::chrono::hours(1);
};

// Every display has serial 3, which is why the add test expects "XR Display 3" and "NOLT000003".
StoredDisplay display(std::string id, std::int64_t width = 1920, std::int64_t height = 1080,
                      std::int64_t fps = 60) {
    StoredDisplay d;
    d.display_id = std::move(id);
    d.width = width;
    d.height = height;
    d.fps = fps;
    d.serial = 3;
    return d;
}

class VirtualDisplaysTest : public testing::Test {
  protected:
    // No ping thread runs here (the starter only records it), so the driver's watchdog is off.
    void SetUp() override {
        // With a 250 ms attach delay, an add must poll until the monitor shows up; on
        // SteppingClock those polls pass at once.
        settings.attach_delay = std::chrono::milliseconds(250);
        settings.watchdog_seconds = 0;
    }

    // The system and the table are built on first call, so a test can change settings first. Tests
    // that only need system call displays() once for that. start_ping_thread only records its
    // arguments in pings.
    DriverVirtualDisplays& displays() {
        if (!displays_) {
            system = fake::FakeVddSystem::create(settings, clock);
            displays_.emplace(VddEnvironment{
                .device_io = system,
                .display_paths = system,
                .clock = &clock,
                .start_ping_thread = [this](PingThreadArgs args) { pings.push_back(args); },
            });
        }
        return *displays_;
    }

    // Reads the core's count of successful requests with this code, through with_core.
    std::uint64_t succeeded(std::uint32_t code) {
        std::uint64_t count = 0;
        system->with_core([&](fake::VddDeviceCore& core) { count = core.succeeded(code); });
        return count;
    }

    // Runs the last ping thread until it ends (its first ping fails).
    void fail_next_ping() {
        // With fail_pings_after = 0 the very first ping fails, so vdd_ping_thread returns after
        // one round on this thread. Its own SteppingClock ends the interval wait at once. The
        // limit is cleared again afterwards, so later pings succeed.
        system->with_core([](fake::VddDeviceCore& core) { core.settings().fail_pings_after = 0; });
        SteppingClock ping_clock;
        testing::internal::CaptureStderr();
        vdd_ping_thread(pings.back(), ping_clock);
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
                    HasSubstr("[NOLT] error SudoVDA ping failed: driver error 5"));
        system->with_core(
            [](fake::VddDeviceCore& core) { core.settings().fail_pings_after.reset(); });
    }

    fake::VddSettings settings;
    SteppingClock clock;
    std::shared_ptr<fake::FakeVddSystem> system;
    std::vector<PingThreadArgs> pings;

  private:
    // An optional, so the table is only constructed once displays() is first called.
    std::optional<DriverVirtualDisplays> displays_;
};

// Checks for a failure with both the exact code and the exact message.
void expect_error(const std::expected<void, HostError>& result, ErrorCode code,
                  const std::string& text) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, code);
    EXPECT_EQ(result.error().message, text);
}

TEST_F(VirtualDisplaysTest, AddShowsTheMonitorAndLogsIt) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(displays().add_virtual_display(display("vd-1", 2560, 1440, 90)));
    const std::string log = testing::internal::GetCapturedStderr();
    // The watchdog is 0 s because SetUp set it. In the second line the device name \\.\DISPLAY2
    // appears in the log with each backslash doubled.
    EXPECT_THAT(log, HasSubstr("[NOLT] info  SudoVDA driver protocol 0.2.0, watchdog 0 s\n"));
    EXPECT_THAT(log, HasSubstr("[NOLT] info  virtual display vd-1 created: \\\\\\\\.\\\\DISPLAY2 "
                               "2560x1440@90\n"));

    auto shown = system->shown_monitors();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].width, 2560u);
    EXPECT_EQ(shown[0].refresh_rate, 90u);
    EXPECT_EQ(shown[0].name, "XR Display 3");
    EXPECT_EQ(shown[0].serial_number, "NOLT000003");
    EXPECT_TRUE(system->mode_changes.empty()); // the size was right already
    EXPECT_TRUE(displays().is_virtual_display_active("vd-1"));
    EXPECT_FALSE(displays().is_virtual_display_active("vd-2"));
    const auto targets = displays().display_list_snapshot();
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].display_id, "vd-1");
    EXPECT_EQ(targets[0].device_name, "\\\\.\\DISPLAY2");

    // The same id again: nothing goes to the driver.
    ASSERT_TRUE(displays().add_virtual_display(display("vd-1")));
    // An id already in the table is answered from the table, so the driver's add count stays 1.
    EXPECT_EQ(succeeded(add_code), 1u);
    // One device, one ping thread, whatever the number of displays.
    ASSERT_TRUE(displays().add_virtual_display(display("vd-2")));
    EXPECT_EQ(system->open_handles(), 1);
    EXPECT_EQ(pings.size(), 1u);
    EXPECT_EQ(displays().display_list_snapshot().size(), 2u);
}

TEST_F(VirtualDisplaysTest, OpeningFailuresGiveTheDriverTexts) {
    struct Case {
        const char* what;
        std::function<void(fake::FakeVddSystem&)> fault;
        ErrorCode code;
        std::string text;
    };
    const Case cases[] = {
        {"not installed", [](auto& s) { s.installed = false; }, ErrorCode::unsupported,
         "the SudoVDA virtual display driver is not installed (see windows/README.md)"},
        {"open fails",
         [](auto& s) {
             s.open_failure = SystemError{5, "Access is denied."};
         },
         ErrorCode::internal, "cannot open the SudoVDA device: Access is denied."},
        {"version query fails",
         [](auto& s) {
             s.with_core([](auto& core) { core.settings().fail_version_query = true; });
         },
         ErrorCode::internal, "SudoVDA protocol version query failed: driver error 22"},
        {"protocol 0.1.7",
         [](auto& s) { s.with_core([](auto& core) {
                           core.settings().version = {0, 1, 7};
                       }); },
         ErrorCode::unsupported, "unsupported SudoVDA protocol 0.1.7 (this engine speaks 0.2)"},
        {"protocol 1.0.0",
         [](auto& s) { s.with_core([](auto& core) {
                           core.settings().version = {1, 0, 0};
                       }); },
         ErrorCode::unsupported, "unsupported SudoVDA protocol 1.0.0 (this engine speaks 0.2)"},
        {"add fails",
         [](auto& s) { s.with_core([](auto& core) { core.settings().fail_add = true; }); },
         ErrorCode::internal, "SudoVDA could not add a 1920x1080 display: driver error 5"},
    };
    // Each case gets its own system with one fault and a table whose ping starter does nothing, so
    // the shared fixture is untouched.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto local = fake::FakeVddSystem::create(settings, clock);
        c.fault(*local);
        DriverVirtualDisplays table(VddEnvironment{.device_io = local,
                                                   .display_paths = local,
                                                   .clock = &clock,
                                                   .start_ping_thread = [](PingThreadArgs) {}});
        expect_error(table.add_virtual_display(display("vd-1")), c.code, c.text);
        EXPECT_FALSE(table.is_virtual_display_active("vd-1"));
        if (c.text.starts_with("unsupported SudoVDA")) {
            EXPECT_EQ(local->open_handles(), 0); // a refused device is closed
        }
    }
}

TEST_F(VirtualDisplaysTest, PingIntervalFollowsTheWatchdog) {
    const std::pair<std::optional<std::uint32_t>, int> cases[] = {
        {0, 333}, {2, 666}, {10, 1000}, {std::nullopt, 333}}; // nullopt: the query fails
    // This 3 only seeds create; each case then overwrites the core's watchdog value. A failed
    // query is logged as 0 s and gets 333 ms, the same as 0.
    settings.watchdog_seconds = 3;
    for (const auto& [watchdog, interval] : cases) {
        auto local = fake::FakeVddSystem::create(settings, clock);
        local->with_core([&](auto& core) {
            core.settings().watchdog_seconds = watchdog.value_or(0);
            core.settings().fail_watchdog_query = !watchdog;
        });
        std::vector<PingThreadArgs> started;
        DriverVirtualDisplays table(VddEnvironment{
            .device_io = local,
            .display_paths = local,
            .clock = &clock,
            .start_ping_thread = [&](PingThreadArgs args) { started.push_back(args); }});
        testing::internal::CaptureStderr();
        ASSERT_TRUE(table.add_virtual_display(display("vd-1")));
        EXPECT_THAT(testing::internal::GetCapturedStderr(),
                    HasSubstr(fmt::format("watchdog {} s", watchdog.value_or(0))));
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0].interval.count(), interval);
    }
}

TEST_F(VirtualDisplaysTest, MonitorThatNeverAppearsIsRemovedAfterThreeSeconds) {
    settings.never_attach = true;
    displays();
    const auto start = clock.now();
    expect_error(displays().add_virtual_display(display("vd-1")), ErrorCode::internal,
                 "the virtual display was added but Windows did not attach it to the desktop "
                 "(check Settings > System > Display)");
    // After the failed wait, the add sends one remove so the driver keeps no monitor, and the
    // table gets no entry.
    EXPECT_EQ(clock.now() - start, std::chrono::seconds(3)); // 30 looks, 100 ms apart
    EXPECT_EQ(succeeded(remove_code), 1u);
    system->with_core([](auto& core) { EXPECT_TRUE(core.monitors().empty()); });
    EXPECT_FALSE(displays().is_virtual_display_active("vd-1"));
}

TEST_F(VirtualDisplaysTest, WrongSizeIsSwitchedAndARefusalOnlyLogged) {
    displays();
    // DISPLAY2 is made to report 1024x768, a size mismatch, so the add switches it. The change is
    // recorded with the requested 30 Hz.
    system->reported_modes["\\\\.\\DISPLAY2"] = DisplayMode{1024, 768, 60};
    ASSERT_TRUE(displays().add_virtual_display(display("vd-1", 1920, 1080, 30)));
    EXPECT_EQ(system->mode_changes, std::vector<std::string>{"\\\\.\\DISPLAY2 1920x1080@30"});

    // Only the size is compared: another refresh rate is kept.
    system->reported_modes["\\\\.\\DISPLAY3"] = DisplayMode{1280, 720, 144};
    ASSERT_TRUE(displays().add_virtual_display(display("vd-2", 1280, 720, 60)));
    // 1280x720 matches, so the 144 vs 60 Hz difference changes nothing.
    EXPECT_EQ(system->mode_changes.size(), 1u);

    system->reported_modes["\\\\.\\DISPLAY4"] = DisplayMode{1024, 768, 60};
    // This result makes ChangeDisplaySettingsEx report -2. The add still succeeds and the display
    // stays active.
    system->change_result = mode_change_bad_mode;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(displays().add_virtual_display(display("vd-3", 1920, 1080, 60)));
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("[NOLT] error could not switch \\\\\\\\.\\\\DISPLAY4 to 1920x1080@60 "
                          "(ChangeDisplaySettingsEx = -2)\n"));
    EXPECT_TRUE(displays().is_virtual_display_active("vd-3"));
}

TEST_F(VirtualDisplaysTest, RemoveAndResetAndRemoveAll) {
    ASSERT_TRUE(displays().add_virtual_display(display("vd-1")));
    ASSERT_TRUE(displays().add_virtual_display(display("vd-2")));

    // Not in the table: nothing is sent.
    displays().remove_virtual_display("vd-9");
    EXPECT_EQ(succeeded(remove_code), 0u);

    const auto before = clock.now();
    // A reset removes the monitor and adds it again. It takes at least 300 ms on the clock, and
    // the add count reaches 3: two adds plus the re-add.
    ASSERT_TRUE(displays().reset_virtual_display(display("vd-1", 2560, 1440)));
    EXPECT_GE(clock.now() - before, std::chrono::milliseconds(300));
    EXPECT_EQ(succeeded(remove_code), 1u);
    EXPECT_EQ(succeeded(add_code), 3u);
    auto shown = system->shown_monitors();
    ASSERT_EQ(shown.size(), 2u);
    // vd-2 stays first, and the re-added vd-1 follows it at 2560 wide.
    EXPECT_EQ(shown[1].width, 2560u);

    // Resetting an id the table does not hold fails with not_found.
    expect_error(displays().reset_virtual_display(display("vd-9")), ErrorCode::not_found,
                 "virtual display is not active");

    // A driver that refuses the remove: logged, and the entry is gone all the same.
    system->with_core([](auto& core) { core.settings().fail_remove = true; });
    testing::internal::CaptureStderr();
    displays().remove_virtual_display("vd-2");
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("[NOLT] error SudoVDA could not remove vd-2: driver error 5\n"));
    EXPECT_FALSE(displays().is_virtual_display_active("vd-2"));
    system->with_core([](auto& core) { core.settings().fail_remove = false; });

    // vd-2 already left the table, so remove_all sends nothing for it and its monitor stays on the
    // driver. Afterwards the handle is closed, and the ping thread's weak pointer expires.
    displays().remove_all_virtual_displays();
    auto left = system->shown_monitors();
    ASSERT_EQ(left.size(), 1u); // only the one the driver would not remove
    EXPECT_EQ(left[0].guid, guid_bytes(monitor_guid("vd-2")));
    EXPECT_EQ(system->open_handles(), 0);       // the device is given up...
    EXPECT_TRUE(pings.back().device.expired()); // ...so its ping thread ends
}

// The mark that keeps a display's captures waiting ends with the reset, also a failed one,
// unless a mark is held around the reset; the mark's deadline bounds it should it never end.
TEST_F(VirtualDisplaysTest, ResetMarkEndsWithTheReset) {
    ASSERT_TRUE(displays().add_virtual_display(display("vd-1")));
    EXPECT_FALSE(displays().is_virtual_display_resetting("vd-1"));
    ASSERT_TRUE(displays().reset_virtual_display(display("vd-1", 2560, 1440)));
    EXPECT_FALSE(displays().is_virtual_display_resetting("vd-1"));

    system->with_core([](auto& core) { core.settings().never_attach = true; });
    testing::internal::CaptureStderr();
    // With never_attach, the re-add inside the reset fails after its 3 s wait. The display ends up
    // inactive, and the mark still ends.
    EXPECT_FALSE(displays().reset_virtual_display(display("vd-1", 1920, 1080)));
    // Discards the captured log; only the state is checked.
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(displays().is_virtual_display_resetting("vd-1"));
    EXPECT_FALSE(displays().is_virtual_display_active("vd-1"));

    // A mark held around a reset and what follows it (a roll-back) outlasts the reset's own.
    system->with_core([](auto& core) { core.settings().never_attach = false; });
    {
        // The mark lasts while held lasts. The add and the reset inside nest their own marks,
        // which end without ending this one.
        ResetMark held = displays().hold_reset_mark("vd-1");
        EXPECT_TRUE(displays().is_virtual_display_resetting("vd-1"));
        ASSERT_TRUE(displays().add_virtual_display(display("vd-1")));
        ASSERT_TRUE(displays().reset_virtual_display(display("vd-1", 2560, 1440)));
        EXPECT_TRUE(displays().is_virtual_display_resetting("vd-1"));
    }
    EXPECT_FALSE(displays().is_virtual_display_resetting("vd-1"));

    // The table on its own: a mark is in force strictly before its deadline and lapses at it.
    VirtualDisplayTable table;
    const auto now = clock.now();
    table.mark_resetting("vd-1", now + std::chrono::seconds(4));
    EXPECT_TRUE(table.resetting("vd-1", now));
    EXPECT_TRUE(table.resetting("vd-1", now + std::chrono::milliseconds(3999)));
    EXPECT_FALSE(table.resetting("vd-1", now + std::chrono::seconds(4)));
    EXPECT_FALSE(table.resetting("vd-2", now));
    // Nested marks: each clear ends one; the latest deadline bounds those held.
    table.mark_resetting("vd-1", now + std::chrono::seconds(2));
    table.clear_resetting("vd-1");
    EXPECT_TRUE(table.resetting("vd-1", now + std::chrono::seconds(3)));
    table.clear_resetting("vd-1");
    EXPECT_FALSE(table.resetting("vd-1", now));
    table.clear_resetting("vd-1"); // one clear too many changes nothing
    table.mark_resetting("vd-1", now + std::chrono::seconds(1));
    EXPECT_TRUE(table.resetting("vd-1", now));
}

TEST_F(VirtualDisplaysTest, AfterAFailedPingTheNextAddStartsAfresh) {
    ASSERT_TRUE(displays().add_virtual_display(display("vd-1")));
    ASSERT_TRUE(displays().add_virtual_display(display("vd-2")));
    fail_next_ping();

    // The failed ping sets lost, and the table then reports neither display as active.
    EXPECT_TRUE(pings.back().lost->load());
    EXPECT_FALSE(displays().is_virtual_display_active("vd-1"));
    EXPECT_FALSE(displays().is_virtual_display_active("vd-2"));

    // The next add forgets the table, opens the device again with a new ping thread.
    ASSERT_TRUE(displays().add_virtual_display(display("vd-1")));
    EXPECT_EQ(pings.size(), 2u);
    EXPECT_EQ(system->open_handles(), 1);
    // Three adds: vd-1 and vd-2 at first, then vd-1 again.
    EXPECT_EQ(succeeded(add_code), 3u); // vd-1 was sent again although it was in the old table
    EXPECT_TRUE(displays().is_virtual_display_active("vd-1"));
    EXPECT_FALSE(displays().is_virtual_display_active("vd-2"));
}

TEST_F(VirtualDisplaysTest, DriverUsable) {
    displays();
    // The driver counts as usable when it is installed, or while a device is open and not lost.
    EXPECT_TRUE(displays().driver_usable());
    system->installed = false;
    EXPECT_FALSE(displays().driver_usable());
    system->installed = true;
    ASSERT_TRUE(displays().add_virtual_display(display("vd-1")));
    system->installed = false;
    EXPECT_TRUE(displays().driver_usable()); // the open device counts
    fail_next_ping();
    EXPECT_FALSE(displays().driver_usable()); // a lost device does not
    system->installed = true;
    EXPECT_TRUE(displays().driver_usable());
}

TEST(VddPingThread, PingsEachIntervalUntilTheDeviceGoes) {
    // Here a real thread runs the ping loop on VirtualClock, which moves only through advance.
    fake::VirtualClock clock;
    auto system = fake::FakeVddSystem::create({}, clock);
    auto opened = system->open_device(fake::FakeVddSystem::device_path);
    ASSERT_TRUE(opened);
    std::shared_ptr<DeviceHandle> device = std::move(*opened);
    auto lost = std::make_shared<std::atomic<bool>>(false);
    // The thread holds only a weak pointer, so resetting device ends the loop.
    std::thread pinger([&, weak = std::weak_ptr(device)] {
        vdd_ping_thread({weak, lost, std::chrono::milliseconds(333)}, clock);
    });
    auto pings = [&] {
        std::uint64_t count = 0;
        system->with_core([&](auto& core) { count = core.succeeded(ping_code); });
        return count;
    };
    // The thread must be waiting on the clock before each advance; await_waiters is asserted
    // before every check.
    ASSERT_TRUE(clock.await_waiters(1));
    // 332 ms is one short of the 333 ms interval, so no ping yet; the extra 1 ms in the loop
    // brings the first.
    clock.advance(std::chrono::milliseconds(332));
    EXPECT_EQ(pings(), 0u);
    for (int i = 1; i <= 3; ++i) {
        clock.advance(std::chrono::milliseconds(i == 1 ? 1 : 333));
        ASSERT_TRUE(clock.await_waiters(1));
        EXPECT_EQ(pings(), static_cast<std::uint64_t>(i));
    }
    // Once the device is gone, the next interval ends the thread with no further ping, and lost
    // stays false.
    device.reset();
    clock.advance(std::chrono::milliseconds(333));
    pinger.join();
    EXPECT_EQ(pings(), 3u);
    EXPECT_FALSE(lost->load());
}

} // namespace
} // namespace nolt::vdd
