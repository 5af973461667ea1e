#include "display/capture/capture_source.h"
#include "display/capture/monitor_resolvers.h"
#include "display/virtual_displays/driver_virtual_displays.h"
#include "host/displays/manager.h"
#include "host/displays/platform_support.h"
#include "host/state.h"
#include "host/streams/sources.h"
#include "platform/fake/fake_display_configuration.h"
#include "platform/fake/fake_screen_capture.h"
#include "platform/fake/fake_vdd_system.h"
#include "platform/fake/fake_virtual_displays.h"
#include "video/pixels/conversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace nolt {
namespace {

using namespace std::chrono_literals;
using fake::CaptureScript;
using fake::solid_frame;

// Sleeping moves time straight to the deadline, so pacing is exact and a test runs at once.
class SteppingClock final : public Clock {
  public:
    MonoTime now() const override { return now_; }
    WallTime wall_now() const override { return WallTime{} + 1700000000s + (now_ - start_); }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable&,
                    MonoTime deadline) override {
        if (on_wait) {
            // As another thread would: without the waiter's lock.
            lock.unlock();
            on_wait();
            lock.lock();
        }
        now_ = std::max(now_, deadline);
        return false;
    }
    void advance(std::chrono::nanoseconds step) { now_ += step; }

    // Runs at the start of every wait.
    std::function<void()> on_wait;

  private:
    MonoTime start_ = MonoTime{} + 1h;
    MonoTime now_ = start_;
};

constexpr CaptureSize monitor_size{64, 32};

class CaptureSourceTest : public ::testing::Test {
  protected:
    CaptureSourceTest() {
        script->monitors[1] = monitor_size;
        script->monitors[2] = {32, 16};
    }

    std::unique_ptr<CaptureSource> make_source() {
        return std::make_unique<CaptureSource>([this] { return resolved; },
                                               fake::new_fake_capture_device(script), clock,
                                               [this] { return pending; });
    }

    // The picture the source must deliver for a frame: the reference conversion of its
    // content part at the delivered size.
    static std::vector<std::uint8_t> expected_nv12(const fake::ScriptedFrame& frame,
                                                   std::uint64_t width, std::uint64_t height) {
        VideoFrame target;
        target.width = width;
        target.height = height;
        target.nv12 = ByteBuffer(nv12_byte_size(width, height));
        const auto pitch = static_cast<std::uint64_t>(frame.texture.width) * 4;
        const auto w = static_cast<std::uint64_t>(frame.content.width);
        const auto h = static_cast<std::uint64_t>(frame.content.height);
        bgra_to_nv12_reference(
            BgraImage{std::span(frame.bgra).first(pitch * (h - 1) + w * 4), w, h, pitch}, target);
        return {target.nv12.begin(), target.nv12.end()};
    }

    static std::vector<std::uint8_t> bytes_of(const CapturedFrame& captured) {
        return {captured.frame->nv12.begin(), captured.frame->nv12.end()};
    }

    std::shared_ptr<CaptureScript> script = std::make_shared<CaptureScript>();
    SteppingClock clock;
    std::optional<MonitorHandle> resolved = 1;
    bool pending = false;
};

TEST(CaptureInterval, NineTenthsOfAFramePeriod) {
    const struct {
        std::uint64_t fps;
        std::int64_t micros;
    } cases[] = {{60, 15000}, {1, 900000}, {0, 900000}, {7, 128571}, {900000, 1}, {900001, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(min_frame_interval(c.fps).count(), c.micros) << c.fps;
}

TEST_F(CaptureSourceTest, ConfigureStartsTheCaptureAndKeepsTheCapAboveZero) {
    auto source = make_source();
    EXPECT_FALSE(source->capturing());
    ASSERT_TRUE(source->configure(32, 16, 0));
    EXPECT_EQ(source->max_fps(), 1u);
    EXPECT_EQ(script->started, std::vector<std::uint64_t>{1});
    ASSERT_TRUE(source->configure(32, 16, 30)); // same monitor: no restart
    EXPECT_EQ(source->max_fps(), 30u);
    EXPECT_EQ(script->started.size(), 1u);
}

TEST_F(CaptureSourceTest, StartFailures) {
    resolved.reset();
    auto error = make_source()->configure(32, 16, 60).error();
    EXPECT_EQ(error.code, ErrorCode::not_found);
    EXPECT_EQ(error.message, "the display is not available for capture");

    resolved = 1;
    script->start_error = HostError::internal("StartCapture: denied");
    error = make_source()->configure(32, 16, 60).error();
    EXPECT_EQ(error.code, ErrorCode::internal);
    EXPECT_EQ(error.message, "StartCapture: denied");
}

TEST_F(CaptureSourceTest, DeliversOnlyTheNewestFrameScaledToTheStreamSize) {
    auto source = make_source();
    ASSERT_TRUE(source->configure(32, 16, 60));
    script->queued.push_back(solid_frame(monitor_size, monitor_size, 0, 0, 255));
    auto newest = solid_frame(monitor_size, monitor_size, 255, 0, 0);
    // A left half of another colour shows the scaling, not just a fill.
    for (int y = 0; y < monitor_size.height; ++y)
        for (int x = 0; x < monitor_size.width / 2; ++x)
            newest.bgra[(y * monitor_size.width + x) * 4 + 1] = 200;
    script->queued.push_back(newest);

    auto picture = source->next_frame(100ms);
    ASSERT_TRUE(picture && *picture);
    EXPECT_EQ((*picture)->frame->width, 32u);
    EXPECT_EQ((*picture)->frame->height, 16u);
    EXPECT_EQ(bytes_of(**picture), expected_nv12(newest, 32, 16));
    EXPECT_EQ(script->frames_closed, 2);
    EXPECT_EQ((*picture)->capture_us, 1700000000ull * 1000000);
}

TEST_F(CaptureSourceTest, PacesPicturesToNineTenthsOfTheFramePeriod) {
    auto source = make_source();
    ASSERT_TRUE(source->configure(32, 16, 60));
    script->queued.push_back(solid_frame(monitor_size, monitor_size, 1, 2, 3));
    const auto start = clock.now();
    ASSERT_TRUE(*source->next_frame(10ms)); // the first picture is due at once
    EXPECT_EQ(clock.now(), start);

    // Due 15 ms after the last one: a 10 ms time-out sleeps through and gives nothing.
    script->queued.push_back(solid_frame(monitor_size, monitor_size, 4, 5, 6));
    auto early = source->next_frame(10ms);
    ASSERT_TRUE(early);
    EXPECT_FALSE(*early);
    EXPECT_EQ(clock.now() - start, 10ms);

    // A longer wait sleeps until the picture is due and then delivers it.
    auto due = source->next_frame(100ms);
    ASSERT_TRUE(due && *due);
    EXPECT_EQ(clock.now() - start, 15ms);
}

TEST_F(CaptureSourceTest, RaisedWakeCutsEachWaitShortWithoutAPicture) {
    auto source = make_source();
    ASSERT_TRUE(source->configure(32, 16, 60));
    script->queued.push_back(solid_frame(monitor_size, monitor_size, 1, 2, 3));
    ASSERT_TRUE(*source->next_frame(10ms));
    const auto start = clock.now();

    // Waiting for the earliest time of the next picture.
    WakeSignal wake;
    wake.raise();
    script->queued.push_back(solid_frame(monitor_size, monitor_size, 4, 5, 6));
    auto cut = source->next_frame(100ms, wake);
    ASSERT_TRUE(cut);
    EXPECT_FALSE(*cut);
    EXPECT_EQ(clock.now(), start);
    wake.clear();
    auto due = source->next_frame(100ms, wake);
    ASSERT_TRUE(due && *due);
    EXPECT_EQ(clock.now() - start, 15ms);

    // Polling the pool in 2 ms steps while no frame comes: raised during the third wait (the
    // wait for the earliest time, then two poll steps).
    int waits = 0;
    clock.on_wait = [&] {
        if (++waits == 3)
            wake.raise();
    };
    auto nothing = source->next_frame(100ms, wake);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    EXPECT_EQ(clock.now() - start, 15ms + 15ms + 2ms + 2ms);
    clock.on_wait = nullptr;
}

TEST_F(CaptureSourceTest, NoFrameWaitsOutTheTimeOut) {
    auto source = make_source();
    ASSERT_TRUE(source->configure(32, 16, 60));
    const auto start = clock.now();
    auto nothing = source->next_frame(20ms);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    EXPECT_EQ(clock.now() - start, 20ms);
}

TEST_F(CaptureSourceTest, NewSizeRedeliversTheLastContent) {
    auto source = make_source();
    ASSERT_TRUE(source->configure(32, 16, 60));
    auto frame = solid_frame(monitor_size, monitor_size, 10, 120, 240);
    script->queued.push_back(frame);
    ASSERT_TRUE(*source->next_frame(100ms));

    ASSERT_TRUE(source->configure(16, 8, 60));
    clock.advance(1s);
    auto again = source->next_frame(100ms);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->frame->width, 16u);
    EXPECT_EQ(bytes_of(**again), expected_nv12(frame, 16, 8));
    EXPECT_EQ(script->started.size(), 1u);

    // Once converted, the same content is not delivered again.
    clock.advance(1s);
    auto nothing = source->next_frame(10ms);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
}

TEST_F(CaptureSourceTest, ContentSizeChangeRecreatesThePoolAndStillDelivers) {
    auto source = make_source();
    ASSERT_TRUE(source->configure(32, 16, 60));
    // The monitor shrank: the content fills only part of the pool's texture.
    auto frame = solid_frame({40, 20}, monitor_size, 0, 0, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            frame.bgra[(y * monitor_size.width + x) * 4 + 2] = 255;
    script->queued.push_back(frame);
    auto picture = source->next_frame(100ms);
    ASSERT_TRUE(picture && *picture);
    EXPECT_EQ(script->pool_recreations, (std::vector<CaptureSize>{{40, 20}}));
    EXPECT_EQ(bytes_of(**picture), expected_nv12(frame, 32, 16));
    EXPECT_EQ(script->staging_created, 1);

    // A larger texture next time needs a new staging texture; the same size reuses it.
    clock.advance(20ms);
    script->queued.push_back(solid_frame({40, 20}, monitor_size, 1, 1, 1));
    ASSERT_TRUE(*source->next_frame(100ms));
    clock.advance(20ms);
    script->queued.push_back(solid_frame({80, 40}, {80, 40}, 1, 1, 1));
    ASSERT_TRUE(*source->next_frame(100ms));
    EXPECT_EQ(script->staging_created, 2);
}

TEST_F(CaptureSourceTest, PeriodicCheckFollowsTheMonitor) {
    auto source = make_source();
    ASSERT_TRUE(source->configure(32, 16, 60));
    resolved = 2; // e.g. the virtual display was added again, or another monitor is primary
    clock.advance(500ms);
    ASSERT_TRUE(source->next_frame(1ms));
    EXPECT_EQ(script->started, std::vector<std::uint64_t>{1}); // checked at most once a second
    clock.advance(600ms);
    ASSERT_TRUE(source->next_frame(1ms));
    EXPECT_EQ(script->started, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(script->stopped, 1);

    resolved.reset();
    clock.advance(2s);
    auto gone = source->next_frame(1ms);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "the display is not available for capture");
}

TEST_F(CaptureSourceTest, PendingMonitorKeepsTheStreamWithoutPictures) {
    auto source = make_source();
    ASSERT_TRUE(source->configure(32, 16, 60));
    script->queued.push_back(solid_frame(monitor_size, monitor_size, 1, 2, 3));
    ASSERT_TRUE(*source->next_frame(10ms));

    // The display is being made anew: neither the periodic check nor a new size fails, and
    // the running capture is kept for the monitor's return.
    resolved.reset();
    pending = true;
    for (int i = 0; i < 3; ++i) {
        clock.advance(1100ms);
        auto nothing = source->next_frame(10ms);
        ASSERT_TRUE(nothing) << nothing.error();
        EXPECT_FALSE(*nothing);
    }
    ASSERT_TRUE(source->configure(48, 24, 60));
    EXPECT_TRUE(source->capturing());
    EXPECT_EQ(script->stopped, 0);

    // It came back as another monitor: the capture moves there, at the new size.
    resolved = 2;
    pending = false;
    script->queued.push_back(solid_frame({32, 16}, {32, 16}, 4, 5, 6));
    clock.advance(1100ms);
    auto back = source->next_frame(10ms);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->frame->width, 48u);
    EXPECT_EQ(script->started, (std::vector<std::uint64_t>{1, 2}));

    // Gone for good: the next check ends the stream.
    resolved.reset();
    clock.advance(1100ms);
    EXPECT_EQ(source->next_frame(10ms).error(), "the display is not available for capture");
}

// However soon the monitor comes back, also well before the periodic check, pictures come.
TEST_F(CaptureSourceTest, StartWhileThePendingMonitorIsAway) {
    for (auto back_after : {0ms, 10ms, 900ms, 1100ms}) {
        SCOPED_TRACE(back_after.count());
        script = std::make_shared<CaptureScript>();
        script->monitors[1] = monitor_size;
        resolved.reset();
        pending = true;
        auto source = make_source();
        ASSERT_TRUE(source->configure(32, 16, 60));
        EXPECT_FALSE(source->capturing());
        const auto start = clock.now();
        auto nothing = source->next_frame(10ms);
        ASSERT_TRUE(nothing) << nothing.error();
        EXPECT_FALSE(*nothing);
        EXPECT_EQ(clock.now() - start, 10ms); // waited out, not polled

        resolved = 1;
        pending = false;
        script->queued.push_back(solid_frame(monitor_size, monitor_size, 1, 2, 3));
        clock.advance(back_after);
        auto first = source->next_frame(10ms);
        ASSERT_TRUE(first) << first.error();
        ASSERT_TRUE(*first);
        EXPECT_EQ(script->started, std::vector<std::uint64_t>{1});
    }
}

TEST_F(CaptureSourceTest, FailedRestartLeavesNoCapture) {
    auto source = make_source();
    ASSERT_TRUE(source->configure(32, 16, 60));
    resolved = 2;
    script->start_error = HostError::internal("CreateForMonitor: gone");
    clock.advance(2s);
    EXPECT_EQ(source->next_frame(1ms).error(), "CreateForMonitor: gone");
    EXPECT_EQ(source->next_frame(1ms).error(), "capture is not running");
}

TEST_F(CaptureSourceTest, FrameErrors) {
    auto source = make_source();
    ASSERT_TRUE(source->configure(32, 16, 60));
    script->copy_error = "device removed";
    script->queued.push_back(solid_frame(monitor_size, monitor_size, 0, 0, 0));
    EXPECT_EQ(source->next_frame(10ms).error(), "capture frame: device removed");

    // A failed map is only "no picture this time".
    script->copy_error.reset();
    script->map_fails = true;
    script->queued.push_back(solid_frame(monitor_size, monitor_size, 0, 0, 0));
    auto nothing = source->next_frame(10ms);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
}

// The desktop of a machine with the driver: each monitor the driver shows, numbered as the
// system numbers it ("\\.\DISPLAY{n}", handle n).
class DriverDesktop final : public DisplayConfiguration {
  public:
    explicit DriverDesktop(std::shared_ptr<fake::FakeVddSystem> system)
        : system_(std::move(system)) {}
    std::vector<MonitorRecord> enumerate_monitors() override {
        std::vector<MonitorRecord> monitors;
        auto paths = system_->active_paths();
        for (const auto& path : paths ? *paths : std::vector<DisplayPath>{}) {
            auto name = system_->source_device_name(path.source_adapter, path.source_id);
            if (!name)
                continue;
            const auto number = std::stoull(name->substr(name->find("DISPLAY") + 7));
            monitors.push_back({*name, number, 64, 32, 0, 0, false});
        }
        return monitors;
    }
    DeviceDescription describe_device(std::string_view) override { return {}; }
    std::optional<DesktopPoint> cursor_position() override { return std::nullopt; }
    std::optional<MonitorHandle> monitor_from_point(DesktopPoint) override { return std::nullopt; }

  private:
    std::shared_ptr<fake::FakeVddSystem> system_;
};

// A mode change removes the virtual display's monitor and adds it again. Whenever the
// capture's periodic check falls into that gap (here: at every wait of the reset, the pause
// and each try of the attach wait), the stream goes on; afterwards the capture follows the
// monitor that came back, and once the display is really removed the stream ends.
TEST_F(CaptureSourceTest, VirtualDisplayResetKeepsTheStream) {
    fake::VddSettings settings;
    settings.attach_delay = 250ms;
    auto system = fake::FakeVddSystem::create(settings, clock);
    vdd::DriverVirtualDisplays driver(vdd::VddEnvironment{
        .device_io = system,
        .display_paths = system,
        .clock = &clock,
        .start_ping_thread = [](vdd::PingThreadArgs) {},
    });
    StoredDisplay display;
    display.display_id = "vd-1";
    display.width = 64;
    display.height = 32;
    display.fps = 60;
    display.serial = 1;
    ASSERT_TRUE(driver.add_virtual_display(display));

    script->monitors = {{2, monitor_size}, {3, {96, 48}}};
    auto desktop = std::make_shared<DriverDesktop>(system);
    CaptureSource source(display_monitor_resolver(
                             "vd-1", [&] { return driver.display_list_snapshot(); }, desktop),
                         fake::new_fake_capture_device(script), clock,
                         [&] { return driver.is_virtual_display_resetting("vd-1"); });
    ASSERT_TRUE(source.configure(64, 32, 60));
    EXPECT_EQ(script->started, std::vector<std::uint64_t>{2});

    int checks_in_gap = 0;
    bool inside = false;
    clock.on_wait = [&] {
        if (inside)
            return;
        inside = true;
        const bool away = desktop->enumerate_monitors().empty();
        clock.advance(1100ms); // the periodic check is due
        auto next = source.next_frame(1ms);
        EXPECT_TRUE(next) << next.error();
        checks_in_gap += away ? 1 : 0;
        inside = false;
    };
    display.width = 96;
    display.height = 48;
    ASSERT_TRUE(driver.reset_virtual_display(display));
    clock.on_wait = nullptr;
    EXPECT_GE(checks_in_gap, 2); // the pause and at least one try of the attach wait
    EXPECT_FALSE(driver.is_virtual_display_resetting("vd-1"));

    // The monitor came back as \\.\DISPLAY3 in the new size; the next check follows it.
    ASSERT_TRUE(source.configure(96, 48, 60));
    clock.advance(1100ms);
    script->queued.push_back(solid_frame({96, 48}, {96, 48}, 9, 9, 9));
    auto picture = source.next_frame(10ms);
    ASSERT_TRUE(picture && *picture) << (picture ? "no picture" : picture.error());
    EXPECT_EQ((*picture)->frame->width, 96u);
    EXPECT_EQ(script->started, (std::vector<std::uint64_t>{2, 3}));

    driver.remove_virtual_display("vd-1");
    clock.advance(1100ms);
    EXPECT_EQ(source.next_frame(10ms).error(), "the display is not available for capture");
}

class VirtualDisplayCaptureTest : public CaptureSourceTest {
  protected:
    VirtualDisplayCaptureTest() {
        display.display_id = "vd-1";
        display.source_type = SourceType::virtual_display;
        display.width = 64;
        display.height = 32;
        display.fps = 60;
        display.serial = 1;
        // The monitors the desktop numbers in order of appearance, from 2.
        script->monitors = {{2, monitor_size}, {3, {96, 48}}};
    }

    std::unique_ptr<CaptureSource> make_display_source() {
        return std::make_unique<CaptureSource>(
            display_monitor_resolver(
                "vd-1", [this] { return displays->display_list_snapshot(); }, desktop),
            fake::new_fake_capture_device(script), clock,
            [this] { return displays->is_virtual_display_resetting("vd-1"); });
    }

    std::shared_ptr<fake::FakeVddSystem> system = [this] {
        fake::VddSettings settings;
        settings.attach_delay = 250ms;
        settings.watchdog_seconds = 0; // no ping thread here
        return fake::FakeVddSystem::create(settings, clock);
    }();
    std::shared_ptr<VirtualDisplays> displays = new_driver_virtual_displays(vdd::VddEnvironment{
        .device_io = system,
        .display_paths = system,
        .clock = &clock,
        .start_ping_thread = [](vdd::PingThreadArgs) {},
    });
    std::shared_ptr<DriverDesktop> desktop = std::make_shared<DriverDesktop>(system);
    StoredDisplay display;
};

// A stream whose source starts inside a mode change (its monitor is away) gets pictures as soon
// as the reset ends, before the capture's periodic check would look again.
TEST_F(VirtualDisplayCaptureTest, StreamStartedDuringAResetGetsPicturesOnceItEnds) {
    ASSERT_TRUE(displays->add_virtual_display(display));
    std::unique_ptr<CaptureSource> source;
    clock.on_wait = [&] {
        if (source)
            return;
        source = make_display_source(); // in the reset's pause
        auto configured = source->configure(96, 48, 60);
        EXPECT_TRUE(configured) << configured.error().message;
        EXPECT_FALSE(source->capturing());
    };
    display.width = 96;
    display.height = 48;
    ASSERT_TRUE(displays->reset_virtual_display(display));
    clock.on_wait = nullptr;
    ASSERT_TRUE(source);

    script->queued.push_back(solid_frame({96, 48}, {96, 48}, 9, 9, 9));
    auto picture = source->next_frame(10ms);
    ASSERT_TRUE(picture) << picture.error();
    ASSERT_TRUE(*picture);
    EXPECT_EQ((*picture)->frame->width, 96u);
    EXPECT_EQ(script->started, std::vector<std::uint64_t>{3});
}

// A mode change that the desktop cannot show fails, and the roll-back adds the display again in
// its old mode. When the stream's periodic check falls inside the reset or the roll-back, the
// stream goes on; afterwards it shows the monitor that came back, at the old size.
TEST_F(VirtualDisplayCaptureTest, FailedModeChangeKeepsTheStreamAtTheOldMode) {
    constexpr CaptureSize old_size{640, 360}; // mode changes take sizes a display may have
    display.width = old_size.width;
    display.height = old_size.height;
    HostState state;
    state.services.virtual_displays = displays;
    state.topology.topology.displays.push_back(display);
    ASSERT_TRUE(displays->add_virtual_display(display));
    script->monitors = {{2, old_size}, {3, old_size}};
    auto source = make_display_source();
    ASSERT_TRUE(source->configure(640, 360, 60));
    // The new mode never shows; the old one shows 2 s after the roll-back's add.
    system->with_core([](fake::VddDeviceCore& core) {
        core.settings().never_attach_size = std::pair{960u, 540u};
        core.settings().attach_delay = 2s;
    });

    // The stream polls at every wait of the mode change; its periodic check falls inside the
    // failing attach wait, and is made to fall inside the roll-back's.
    int checks_in_roll_back = 0;
    bool inside = false;
    clock.on_wait = [&] {
        if (inside)
            return;
        inside = true;
        bool rolling_back = false;
        system->with_core([&](fake::VddDeviceCore& core) {
            rolling_back = std::ranges::any_of(core.monitors(), [&](const fake::VddMonitor& m) {
                return m.width == 640 && !m.attached;
            });
        });
        if (rolling_back) {
            clock.advance(1100ms);
            ++checks_in_roll_back;
        }
        auto next = source->next_frame(1ms);
        EXPECT_TRUE(next) << next.error();
        inside = false;
    };
    auto changed = update_display_mode_locked(state, "vd-1", 960, 540, std::nullopt);
    clock.on_wait = nullptr;
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message,
              "the virtual display was added but Windows did not attach it to the desktop "
              "(check Settings > System > Display)");
    EXPECT_GE(checks_in_roll_back, 1);
    EXPECT_FALSE(displays->is_virtual_display_resetting("vd-1"));
    EXPECT_TRUE(displays->is_virtual_display_active("vd-1"));
    EXPECT_EQ(state.topology.topology.displays[0].width, 640);

    clock.advance(1100ms);
    script->queued.push_back(solid_frame(old_size, old_size, 7, 7, 7));
    auto picture = source->next_frame(10ms);
    ASSERT_TRUE(picture) << picture.error();
    ASSERT_TRUE(*picture);
    EXPECT_EQ((*picture)->frame->width, 640u);
    EXPECT_EQ(script->started, (std::vector<std::uint64_t>{2, 3}));
}

TEST(MonitorResolvers, PrimaryAndVirtualDisplayMonitors) {
    auto configuration = std::make_shared<fake::FakeDisplayConfiguration>();
    configuration->add_monitor(2, 0, 0, 1920, 1080);
    configuration->add_monitor(3, 1920, 0, 1920, 1080, true);
    configuration->add_monitor(5, 3840, 0, 1280, 720);
    std::vector<VirtualDisplayTarget> targets{{"vd-1", "\\\\.\\DISPLAY5"},
                                              {"vd-2", "\\\\.\\DISPLAY9"}};
    auto snapshot = [&] { return targets; };

    EXPECT_EQ(primary_monitor_resolver(configuration)(), MonitorHandle{3});
    EXPECT_EQ(display_monitor_resolver("vd-1", snapshot, configuration)(), MonitorHandle{5});
    EXPECT_FALSE(display_monitor_resolver("vd-2", snapshot, configuration)()); // no monitor
    EXPECT_FALSE(display_monitor_resolver("vd-3", snapshot, configuration)()); // not active

    configuration->monitors.clear();
    EXPECT_FALSE(primary_monitor_resolver(configuration)());
}

// The video tests install no capture probe, so this process has no screen capture.
TEST(CaptureSourceFactory, RefusedWithoutScreenCapture) {
    PlatformServices services;
    services.virtual_displays = std::make_shared<fake::FakeVirtualDisplays>();
    for (SourceType type : {SourceType::existing, SourceType::virtual_display}) {
        StoredDisplay display;
        display.display_id = "vd-12345678";
        display.source_type = type;
        auto factory = capture_source_factory(services, display);
        ASSERT_FALSE(factory);
        EXPECT_EQ(factory.error().code, ErrorCode::unsupported);
        EXPECT_EQ(factory.error().message, capture_missing_text);
    }
}

} // namespace
} // namespace nolt
