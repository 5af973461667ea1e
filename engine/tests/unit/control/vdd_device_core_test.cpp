// The driver side of the five control requests, as the in-process driver and the stand-in
// daemon answer them: buffers, the watchdog, monitors appearing after their delay, faults.
#include "platform/fake/vdd_device_core.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace nolt::fake {
namespace {

using namespace std::chrono_literals;
using MonoTime = VddDeviceCore::MonoTime;

// The five request codes the core answers. 0x222008, used further down, is not among them, so that
// request takes the unknown-code path.
constexpr std::uint32_t add_code = 0x222000;
constexpr std::uint32_t remove_code = 0x222004;
constexpr std::uint32_t watchdog_code = 0x22200C;
constexpr std::uint32_t ping_code = 0x222220;
constexpr std::uint32_t version_code = 0x2223FC;

// Fixed start time. It is handed to the constructor and used as "now" in every request, so
// deadlines such as t0 + 200ms can be compared exactly.
const MonoTime t0 = MonoTime{} + 1h;

// Builds the 56-byte add request. Width is a little-endian 32-bit field at 0 (1920 gives 0x80,
// 0x07), height is at 4 and refresh at 8. A 16-byte guid made of one repeated byte sits at 12..27,
// and the name text starts at 28. The zero fill ends the 12-character name with a zero byte.
std::vector<std::uint8_t> add_input(std::uint8_t guid_byte, std::uint32_t width = 1920) {
    std::vector<std::uint8_t> input(56, 0);
    input[0] = static_cast<std::uint8_t>(width);
    input[1] = static_cast<std::uint8_t>(width >> 8);
    input[4] = 0x38; // 1080
    input[5] = 0x04;
    input[8] = 60;
    std::fill(input.begin() + 12, input.begin() + 28, guid_byte);
    const std::string name = "XR Display 4";
    std::copy(name.begin(), name.end(), input.begin() + 28);
    return input;
}

// make gives every core the same adapter id, so the add reply can be checked byte for byte.
class VddDeviceCoreTest : public testing::Test {
  protected:
    VddDeviceCore make(VddSettings settings) {
        return VddDeviceCore(settings, AdapterId{0x11223344, -2}, t0);
    }
};

TEST_F(VddDeviceCoreTest, AnswersWithTheDriverBuffers) {
    VddSettings settings;
    settings.version = {0, 5, 1};
    settings.watchdog_seconds = 7;
    auto core = make(settings);
    const auto h = core.open_handle();

    EXPECT_EQ(core.io_control(h, version_code, {}, 4, t0).output,
              (std::vector<std::uint8_t>{0, 5, 1, 0}));
    EXPECT_EQ(core.io_control(h, watchdog_code, {}, 8, t0).output,
              (std::vector<std::uint8_t>{7, 0, 0, 0, 0, 0, 0, 0}));
    // The 12-byte reply starts with the adapter id from make: 0x11223344 little-endian, then -2 as
    // a 32-bit two's-complement value (fe ff ff ff), then four more bytes.
    const auto added = core.io_control(h, add_code, add_input(0xAB), 12, t0);
    ASSERT_EQ(added.status, 0);
    EXPECT_EQ(added.output, (std::vector<std::uint8_t>{0x44, 0x33, 0x22, 0x11, 0xfe, 0xff, 0xff,
                                                       0xff, 0x00, 0x01, 0, 0}));
    // monitors() lists the added monitor straight away, decoded from the request, before any
    // advance call.
    ASSERT_EQ(core.monitors().size(), 1u);
    EXPECT_EQ(core.monitors()[0].width, 1920u);
    EXPECT_EQ(core.monitors()[0].height, 1080u);
    EXPECT_EQ(core.monitors()[0].refresh_rate, 60u);
    EXPECT_EQ(core.monitors()[0].name, "XR Display 4");

    // Short buffers, unknown codes and unknown monitors are refused.
    EXPECT_EQ(core.io_control(h, version_code, {}, 3, t0).status, EINVAL);
    // 55 bytes is one short of the 56-byte layout, so the add is refused.
    EXPECT_EQ(core.io_control(h, add_code, std::vector<std::uint8_t>(55), 12, t0).status, EINVAL);
    EXPECT_EQ(core.io_control(h, 0x222008, {}, 0, t0).status, EINVAL);
    // Remove takes a 16-byte guid. 0xCD was never added, so the core answers ENOENT; 0xAB matches
    // the monitor added above, and removing it empties the list.
    EXPECT_EQ(core.io_control(h, remove_code, std::vector<std::uint8_t>(16, 0xCD), 0, t0).status,
              ENOENT);
    EXPECT_EQ(core.io_control(h, remove_code, std::vector<std::uint8_t>(16, 0xAB), 0, t0).status,
              0);
    EXPECT_TRUE(core.monitors().empty());
}

TEST_F(VddDeviceCoreTest, MonitorsAppearAfterTheirDelay) {
    VddSettings settings;
    settings.attach_delay = 200ms;
    auto core = make(settings);
    const auto h = core.open_handle();
    core.io_control(h, add_code, add_input(1), 12, t0);
    // With a 200 ms attach delay, 199 ms is one short, so nothing attaches yet; next_deadline
    // gives the exact moment it becomes due.
    EXPECT_TRUE(core.advance(t0 + 199ms).attached.empty());
    EXPECT_EQ(core.next_deadline(), t0 + 200ms);
    EXPECT_EQ(core.advance(t0 + 200ms).attached.size(), 1u);
    EXPECT_TRUE(core.advance(t0 + 300ms).attached.empty()); // once only

    // Removing a shown monitor reports it; a monitor not shown yet is dropped quietly.
    core.io_control(h, add_code, add_input(2), 12, t0 + 300ms);
    // Monitor 2 was added at t0 + 300ms and is not attached yet, so removing it reports nothing.
    // Monitor 1 attached at t0 + 200ms, so its removal shows up in detached.
    core.io_control(h, remove_code, std::vector<std::uint8_t>(16, 2), 0, t0 + 300ms);
    core.io_control(h, remove_code, std::vector<std::uint8_t>(16, 1), 0, t0 + 300ms);
    const auto changes = core.advance(t0 + 300ms);
    ASSERT_EQ(changes.detached.size(), 1u);
    EXPECT_EQ(changes.detached[0].guid[0], 1);

    // never_attach keeps an added monitor from ever being reported, even an hour later.
    settings.never_attach = true;
    auto never = make(settings);
    never.io_control(never.open_handle(), add_code, add_input(3), 12, t0);
    EXPECT_TRUE(never.advance(t0 + 1h).attached.empty());
}

TEST_F(VddDeviceCoreTest, WatchdogDropsEveryMonitorWhenPingsStop) {
    VddSettings settings;
    settings.watchdog_seconds = 3;
    auto core = make(settings);
    const auto h = core.open_handle();
    core.io_control(h, add_code, add_input(1), 12, t0);
    core.io_control(h, add_code, add_input(2), 12, t0);
    // No attach delay is set, so this advance attaches both monitors at t0.
    core.advance(t0);
    EXPECT_FALSE(core.advance(t0 + 2900ms).watchdog_expired);
    // The ping at 2900 ms moves the 3 s deadline to 5900 ms, so 5800 ms is still 100 ms early.
    core.io_control(h, ping_code, {}, 0, t0 + 2900ms); // feeds it again
    EXPECT_FALSE(core.advance(t0 + 5800ms).watchdog_expired);
    // 5900 ms is exactly 3 s after the last ping, so expiry fires at the deadline itself and both
    // monitors are detached in the same call.
    const auto expired = core.advance(t0 + 5900ms);
    EXPECT_TRUE(expired.watchdog_expired);
    EXPECT_EQ(expired.detached.size(), 2u);
    EXPECT_TRUE(core.monitors().empty());
    // Nothing left to watch: no deadline, and a later call drops nothing more.
    EXPECT_FALSE(core.next_deadline());
    EXPECT_FALSE(core.advance(t0 + 1h).watchdog_expired);
}

// fail_pings_after = 2 lets two pings on a handle succeed; the third returns EIO.
TEST_F(VddDeviceCoreTest, FailingPingsCountPerHandleAndDoNotFeedTheWatchdog) {
    VddSettings settings;
    settings.watchdog_seconds = 1;
    settings.fail_pings_after = 2;
    auto core = make(settings);
    const auto first = core.open_handle();
    core.io_control(first, add_code, add_input(1), 12, t0);
    EXPECT_EQ(core.io_control(first, ping_code, {}, 0, t0 + 500ms).status, 0);
    EXPECT_EQ(core.io_control(first, ping_code, {}, 0, t0 + 900ms).status, 0);
    EXPECT_EQ(core.io_control(first, ping_code, {}, 0, t0 + 1300ms).status, EIO);
    // 1900 ms is 1 s after the last successful ping at 900 ms, which shows the failed ping at 1300
    // ms did not reset the watchdog.
    EXPECT_TRUE(core.advance(t0 + 1900ms).watchdog_expired);
    const auto second = core.open_handle();
    // A new handle starts its own count, so its first ping succeeds. succeeded adds up successes
    // over all handles: 2 + 1 = 3.
    EXPECT_EQ(core.io_control(second, ping_code, {}, 0, t0 + 2s).status, 0);
    EXPECT_EQ(core.succeeded(ping_code), 3u);
}

TEST_F(VddDeviceCoreTest, AnAddOfAKnownGuidReplacesTheMonitor) {
    auto core = make({});
    const auto h = core.open_handle();
    core.io_control(h, add_code, add_input(9, 1280), 12, t0);
    core.advance(t0);
    // Re-adding guid 9 with width 2560 makes one advance report the old 1280-wide monitor detached
    // and the new one attached, leaving a single monitor.
    core.io_control(h, add_code, add_input(9, 2560), 12, t0);
    const auto changes = core.advance(t0);
    ASSERT_EQ(changes.detached.size(), 1u);
    EXPECT_EQ(changes.detached[0].width, 1280u);
    ASSERT_EQ(changes.attached.size(), 1u);
    EXPECT_EQ(changes.attached[0].width, 2560u);
    EXPECT_EQ(core.monitors().size(), 1u);
}

} // namespace
} // namespace nolt::fake
