/*
 * Exercises the display manager's locked operations against the fake monitors and fake virtual
 * display driver from ControlFixture: creation, deletion, mode changes and profile application.
 * DisplayManagerTest fixes the display limit at 8 for creation. It also reads topology.json back
 * from the fixture directory, so each test checks both the in-memory topology and what was saved.
 * The fake driver records each call as text such as "add <id> 3440x1440@60". Tests compare those
 * logs, the calls made under the reset mark, stream control messages and client broadcasts.
 * Failures are injected before the call under test, by setting add_failure or by queueing
 * reset_failures.
 */
#include "control_test_support.h"

#include "host/displays/manager.h"
#include "state/topology_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace nolt {
namespace {

using test::ControlFixture;

class DisplayManagerTest : public ::testing::Test, public ControlFixture {
  protected:
    // Every creation here uses a limit of 8, which the limit and profile tests rely on when they
    // count stored displays.
    std::expected<void, HostError> create(DisplayRequest request) {
        return create_display_locked(state(), 8, request);
    }
    // Returns a reference into live state, so it reflects each later create or delete; index into
    // it after the call under test, not before.
    const std::vector<StoredDisplay>& displays() { return state().topology.topology.displays; }
    // Reads what the manager persisted rather than memory, so tests can tell saving apart from
    // mutation. A parse failure is recorded as a test failure, and an empty TopologyFile comes
    // back so the caller can continue.
    TopologyFile saved_topology() {
        std::ifstream in(dir / "topology.json");
        std::stringstream text;
        text << in.rdbuf();
        auto parsed = parse_topology(text.str());
        EXPECT_TRUE(parsed);
        return parsed.value_or(TopologyFile{});
    }
};

// ASSERT_FALSE returns from this helper only, not from the calling test, so later checks in the
// caller still run after an unexpected success.
void expect_error(const std::expected<void, HostError>& result, ErrorCode code,
                  std::string_view message) {
    ASSERT_FALSE(result) << message;
    EXPECT_EQ(result.error().code, code) << message;
    EXPECT_EQ(result.error().message, message);
}

TEST_F(DisplayManagerTest, CreatesDisplaysOfEachSourceType) {
    // Starting at serial 5 ties each name to a serial: the five creations take 5 through 9, so the
    // saved next_serial is 10.
    state().topology.topology.next_serial = 5;
    // A 5120x1440 main monitor gives the mirrors a size to derive from.
    monitors->add_monitor(1, 0, 0, 5120, 1440, true);

    // With only a preset, the test source gets 60 fps and no layout slot, as displays()[0] shows.
    ASSERT_TRUE(create({.preset = "standard", .source_type = SourceType::test}));
    // An explicit size without a preset produces the generic "Display" label in the name.
    ASSERT_TRUE(create({.pixel_size = PixelSize{1280, 720},
                        .refresh_rate = 30,
                        .source_type = SourceType::test,
                        .layout_slot = "left"}));
    // Only the virtual source reaches the driver, so exactly one add with the ultrawide preset's
    // 3440x1440@60 is expected.
    ASSERT_TRUE(create({.preset = "ultrawide", .source_type = SourceType::virtual_display}));
    // A mirror ignores the preset and takes the main monitor's size, scaled to 3840 wide.
    ASSERT_TRUE(create({.preset = "super-ultrawide", .source_type = SourceType::existing}));
    // An explicit empty name is stored as given instead of a generated one, and a second mirror is
    // accepted.
    ASSERT_TRUE(create(
        {.pixel_size = PixelSize{1920, 1080}, .name = "", .source_type = SourceType::existing}));

    ASSERT_EQ(displays().size(), 5u);
    const StoredDisplay& test = displays()[0];
    EXPECT_TRUE(test.display_id.starts_with("test-"));
    EXPECT_EQ(test.name, "XR Test Standard 5");
    EXPECT_EQ(test.serial, 5u);
    EXPECT_EQ(test.fps, 60);
    EXPECT_FALSE(test.layout_slot);
    EXPECT_EQ(displays()[1].name, "XR Test Display 6");
    EXPECT_EQ(displays()[1].fps, 30);
    EXPECT_EQ(displays()[1].layout_slot, "left");
    EXPECT_EQ(displays()[2].name, "XR Ultrawide 7");
    EXPECT_TRUE(displays()[2].display_id.starts_with("vd-"));
    EXPECT_EQ(virtual_displays->calls,
              std::vector<std::string>{"add " + displays()[2].display_id + " 3440x1440@60"});
    EXPECT_EQ(displays()[3].name, "XR Mirror 8");
    EXPECT_TRUE(displays()[3].display_id.starts_with("mirror-"));
    EXPECT_EQ(displays()[3].width, 3840);
    EXPECT_EQ(displays()[3].height, 1080);
    EXPECT_EQ(displays()[4].name, ""); // two mirrors may exist; an empty name is kept
    EXPECT_EQ(displays()[4].width, 1920);

    // The saved file holds the same displays in the same order as memory.
    TopologyFile saved = saved_topology();
    EXPECT_EQ(saved.next_serial, 10u);
    ASSERT_EQ(saved.displays.size(), 5u);
    EXPECT_EQ(saved.displays[0].display_id, test.display_id);
}

TEST_F(DisplayManagerTest, CreationErrors) {
    // 2160 wide is under the 3840 scaling cap, so a mirror would keep 2160x3840, whose height is
    // over the 2880 maximum; this is what the last case's error reports.
    monitors->add_monitor(1, 0, 0, 2160, 3840, true); // portrait main monitor
    struct Case {
        DisplayRequest request;
        ErrorCode code;
        const char* message;
    };
    // Each case fails a different check, and the message text, including the rejected numbers, is
    // compared exactly.
    const Case cases[] = {
        {{.preset = "huge", .source_type = SourceType::test},
         ErrorCode::bad_request,
         "unknown preset huge"},
        {{.source_type = SourceType::virtual_display},
         ErrorCode::bad_request,
         "preset or pixelSize is required"},
        {{.pixel_size = PixelSize{641, 360}, .source_type = SourceType::test},
         ErrorCode::bad_request,
         "unsupported pixel size 641x360"},
        {{.preset = "standard", .refresh_rate = 121, .source_type = SourceType::test},
         ErrorCode::bad_request,
         "unsupported refresh rate 121"},
        {{.source_type = SourceType::existing},
         ErrorCode::bad_request,
         "unsupported pixel size 2160x3840"},
    };
    for (const auto& c : cases)
        expect_error(create(c.request), c.code, c.message);
    EXPECT_TRUE(displays().empty());
    EXPECT_EQ(state().topology.topology.next_serial, 1u); // no serial before the checks pass

    // With no monitor left there is nothing to mirror, even with an explicit size, and the code is
    // not_found rather than bad_request.
    monitors->monitors.clear();
    expect_error(create({.pixel_size = PixelSize{1920, 1080}, .source_type = SourceType::existing}),
                 ErrorCode::not_found, "no display to mirror");

    // With the driver unusable, a request naming no source type is refused as unsupported with the
    // driver's status text.
    virtual_displays->usable = false;
    expect_error(create({.preset = "standard"}), ErrorCode::unsupported,
                 "virtual displays are not supported on this PC: the SudoVDA virtual display "
                 "driver is not installed (see windows/README.md)");
}

// The serial is taken and saved before the driver is asked. A refusal therefore leaves next_serial
// at 2 on disk while no display is stored in memory or on disk.
TEST_F(DisplayManagerTest, DriverRefusalUsesUpTheSerialOnly) {
    virtual_displays->add_failure = HostError::internal("SudoVDA could not add a 1920x1080 "
                                                        "display: device busy");
    expect_error(create({.preset = "standard"}), ErrorCode::internal,
                 "SudoVDA could not add a 1920x1080 display: device busy");
    EXPECT_TRUE(displays().empty());
    EXPECT_EQ(saved_topology().next_serial, 2u);
    EXPECT_TRUE(saved_topology().displays.empty());
}

// Eight stored displays, alternating test and virtual, fill the limit of 8; then each source type
// must be refused with limit_reached.
TEST_F(DisplayManagerTest, LimitCountsEverySourceType) {
    for (int i = 0; i < 8; ++i)
        add_display("test-" + std::to_string(i),
                    i % 2 ? SourceType::test : SourceType::virtual_display);
    // A monitor is present so the mirror case cannot fail with not_found instead of reaching the
    // limit.
    monitors->add_monitor(1, 0, 0, 1920, 1080, true);
    for (SourceType type : {SourceType::test, SourceType::existing, SourceType::virtual_display})
        expect_error(create({.preset = "standard", .source_type = type}), ErrorCode::limit_reached,
                     "display limit (8) reached");
}

// Each client owns a stream on the display being deleted, and a third stream on another display
// must survive.
TEST_F(DisplayManagerTest, DeleteStopsStreamsRemovesTheMonitorAndClearsTheErrorMark) {
    auto& first = connect();
    auto& second = connect();
    add_display("vd-11111111", SourceType::virtual_display);
    add_display("test-22222222", SourceType::test);
    // Marked as failed so the test can see deletion drop the mark.
    state().failed_displays.insert("vd-11111111");
    auto controls_a = add_stream(3, "vd-11111111", first.session->connection_number);
    auto controls_b = add_stream(4, "vd-11111111", second.session->connection_number);
    auto other = add_stream(5, "test-22222222", second.session->connection_number);

    // Deletion stops both streams and removes them from streams and stream_owners. It calls the
    // driver's remove once and saves a topology with one display left.
    ASSERT_TRUE(delete_display_locked(state(), "vd-11111111"));
    EXPECT_EQ(displays().size(), 1u);
    EXPECT_FALSE(state().failed_displays.contains("vd-11111111"));
    EXPECT_EQ(virtual_displays->calls, std::vector<std::string>{"remove vd-11111111"});
    EXPECT_EQ(state().streams.size(), 1u);
    EXPECT_TRUE(state().streams.contains(5));
    EXPECT_FALSE(state().stream_owners.contains(3));
    EXPECT_TRUE(std::holds_alternative<stream_control::Stop>(*controls_a.try_recv()));
    EXPECT_TRUE(std::holds_alternative<stream_control::Stop>(*controls_b.try_recv()));
    // The stream on the surviving display receives no control message.
    EXPECT_FALSE(other.try_recv());

    // Each owner first hears STREAM_CLOSED for its own stream and then the DISPLAYS broadcast; the
    // broadcast has no replyTo because no request of that client caused it.
    auto to_first = first.take();
    ASSERT_EQ(to_first.size(), 2u);
    EXPECT_EQ(to_first[0].dump(),
              R"({"reason":"display deleted","streamId":3,"type":"STREAM_CLOSED"})");
    EXPECT_EQ(to_first[1]["type"], "DISPLAYS");
    EXPECT_FALSE(to_first[1].contains("replyTo"));
    auto to_second = second.take();
    ASSERT_EQ(to_second.size(), 2u);
    EXPECT_EQ(to_second[0]["streamId"], 4);
    EXPECT_EQ(saved_topology().displays.size(), 1u);

    // A second delete of the same id finds nothing.
    expect_error(delete_display_locked(state(), "vd-11111111"), ErrorCode::not_found,
                 "no such display vd-11111111");
}

TEST_F(DisplayManagerTest, ModeChangeRetunesStreams) {
    auto& client = connect();
    add_display("vd-11111111", SourceType::virtual_display);
    auto controls = add_stream(1, "vd-11111111", client.session->connection_number);

    // The current mode: nothing happens, not even a broadcast.
    ASSERT_TRUE(update_display_mode_locked(state(), "vd-11111111", 1920, 1080, std::nullopt));
    EXPECT_TRUE(client.take().empty());
    EXPECT_TRUE(virtual_displays->calls.empty());

    // A new size and rate go through one driver reset made while the display carries the reset
    // mark, and the mark is cleared afterwards.
    ASSERT_TRUE(update_display_mode_locked(state(), "vd-11111111", 2560, 1440, 30));
    EXPECT_EQ(virtual_displays->calls, std::vector<std::string>{"reset vd-11111111 2560x1440@30"});
    EXPECT_EQ(virtual_displays->calls_while_marked, virtual_displays->calls);
    EXPECT_FALSE(virtual_displays->is_virtual_display_resetting("vd-11111111"));
    EXPECT_EQ(displays()[0].width, 2560);
    EXPECT_EQ(displays()[0].fps, 30);
    // The stream handle takes the new width, height and max fps.
    const StreamHandle& handle = state().streams.at(1);
    EXPECT_EQ(handle.width, 2560u);
    EXPECT_EQ(handle.height, 1440u);
    EXPECT_EQ(handle.max_fps, 30u);
    // The stream gets its new parameters first and then a keyframe request, in that order.
    auto params = controls.try_recv();
    ASSERT_TRUE(params && std::holds_alternative<stream_control::SetParams>(*params));
    EXPECT_EQ(std::get<stream_control::SetParams>(*params).width, 2560u);
    auto keyframe = controls.try_recv();
    EXPECT_TRUE(keyframe && std::holds_alternative<stream_control::RequestKeyframe>(*keyframe));
    EXPECT_EQ(client.take().size(), 1u); // DISPLAYS
    EXPECT_EQ(saved_topology().displays[0].height, 1440);

    // An odd height is refused with the same message as at creation.
    expect_error(update_display_mode_locked(state(), "vd-11111111", 2560, 1441, std::nullopt),
                 ErrorCode::bad_request, "unsupported pixel size 2560x1441");
    expect_error(update_display_mode_locked(state(), "nope", 2560, 1440, std::nullopt),
                 ErrorCode::not_found, "no such display nope");
}

TEST_F(DisplayManagerTest, RefusedModeChangeRestoresTheOldMode) {
    add_display("vd-11111111", SourceType::virtual_display);
    // Queues a refusal for the next driver reset.
    virtual_displays->reset_failures.push_back(HostError::internal("no such mode"));

    expect_error(update_display_mode_locked(state(), "vd-11111111", 2560, 1440, std::nullopt),
                 ErrorCode::internal, "no such mode");
    // The failed reset removed the monitor; it comes back in its old mode. Its streams wait for
    // the monitor until then: the reset and the roll-back both run under the reset mark.
    EXPECT_EQ(virtual_displays->calls, (std::vector<std::string>{"reset vd-11111111 2560x1440@60",
                                                                 "add vd-11111111 1920x1080@60"}));
    // Both the refused reset and the restoring add at 1920x1080@60 ran while the mark was set, and
    // the mark is gone afterwards.
    EXPECT_EQ(virtual_displays->calls_while_marked, virtual_displays->calls);
    EXPECT_FALSE(virtual_displays->is_virtual_display_resetting("vd-11111111"));
    EXPECT_TRUE(virtual_displays->is_virtual_display_active("vd-11111111"));
    // Memory keeps the old width of 1920.
    EXPECT_EQ(displays()[0].width, 1920);
}

// A display that was not active before a refused mode change stays inactive: the roll-back
// must not add it.
TEST_F(DisplayManagerTest, RefusedModeChangeLeavesAnInactiveDisplayInactive) {
    add_display("vd-11111111", SourceType::virtual_display);
    // Removing it from the driver makes the display inactive; clearing the log leaves only what
    // the mode change does.
    virtual_displays->remove_virtual_display("vd-11111111");
    virtual_displays->calls.clear();

    // Stderr is captured to show that no roll-back is attempted or logged.
    testing::internal::CaptureStderr();
    expect_error(update_display_mode_locked(state(), "vd-11111111", 2560, 1440, std::nullopt),
                 ErrorCode::not_found, "virtual display is not active");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(virtual_displays->calls, std::vector<std::string>{"reset vd-11111111 2560x1440@60"});
    // The reset was not made under the reset mark in this case.
    EXPECT_TRUE(virtual_displays->calls_while_marked.empty());
    EXPECT_FALSE(virtual_displays->is_virtual_display_active("vd-11111111"));
    EXPECT_EQ(log.find("rollback"), std::string::npos);
    EXPECT_EQ(displays()[0].width, 1920);
}

// Both the reset and the restoring add fail. The caller still sees the reset's error, and the
// add's failure reaches only the log.
TEST_F(DisplayManagerTest, FailedRollBackIsLogged) {
    add_display("vd-11111111", SourceType::virtual_display);
    virtual_displays->reset_failures.push_back(HostError::internal("no such mode"));
    virtual_displays->add_failure = HostError::internal("driver gone");

    testing::internal::CaptureStderr();
    expect_error(update_display_mode_locked(state(), "vd-11111111", 2560, 1440, std::nullopt),
                 ErrorCode::internal, "no such mode");
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[NOLT] error rollback of vd-11111111 failed: driver gone\n"),
              std::string::npos);
    EXPECT_EQ(displays()[0].width, 1920);
    // Memory keeps 1920 although the driver now has no active monitor for the display.
    EXPECT_FALSE(virtual_displays->is_virtual_display_active("vd-11111111"));
}

TEST_F(DisplayManagerTest, ProfilesReuseMatchingDisplays) {
    auto& client = connect();
    // Three displays already fill the profile's center, left and right slots at 1920x1080, 60 fps.
    add_display("vd-c", SourceType::virtual_display, 1920, 1080, 60, "center");
    add_display("vd-l", SourceType::virtual_display, 1920, 1080, 60, "left");
    add_display("vd-r", SourceType::virtual_display, 1920, 1080, 60, "right");

    // Every slot is reused, so no driver call is made, yet one DISPLAYS broadcast still goes out.
    ASSERT_TRUE(apply_profile_locked(state(), 8, "triple-standard", SourceType::virtual_display));
    EXPECT_EQ(displays().size(), 3u);
    EXPECT_TRUE(virtual_displays->calls.empty());
    EXPECT_EQ(client.take().size(), 1u); // DISPLAYS all the same

    // Test displays never reuse virtual ones, but all of them count against the limit.
    add_display("vd-x", SourceType::virtual_display);
    add_display("vd-y", SourceType::virtual_display);
    add_display("vd-z", SourceType::virtual_display);
    // Six virtual displays exist, and a test-source profile cannot reuse them, so it needs three
    // new ones: 6 + 3 = 9 is over 8. Nothing is created before the refusal, so the count stays 6.
    expect_error(apply_profile_locked(state(), 8, "triple-standard", SourceType::test),
                 ErrorCode::limit_reached, "profile needs 3 more displays; limit is 8");
    EXPECT_EQ(displays().size(), 6u);

    // An unknown profile name is a bad_request.
    expect_error(apply_profile_locked(state(), 8, "dual", SourceType::test), ErrorCode::bad_request,
                 "unknown profile dual");
}

TEST_F(DisplayManagerTest, ProfileFillsMissingSlotsInOrder) {
    // Slot "left" matches by name; the second 1920x1080 (slot "spare") is reused for "center"
    // in the second pass, keeping its own slot; "right" is created.
    add_display("test-a", SourceType::test, 1920, 1080, 60, "left");
    add_display("test-b", SourceType::test, 1920, 1080, 60, "spare");
    // 2560x1080 does not fit the profile's 1920x1080 right slot, so it is left alone and a new
    // 1920x1080 display fills "right".
    add_display("test-c", SourceType::test, 2560, 1080, 60, "right");

    ASSERT_TRUE(apply_profile_locked(state(), 8, "triple-standard", SourceType::test));
    ASSERT_EQ(displays().size(), 4u);
    // The reused display keeps its own slot name.
    EXPECT_EQ(displays()[1].layout_slot, "spare");
    EXPECT_EQ(displays()[3].layout_slot, "right");
    EXPECT_EQ(displays()[3].width, 1920);
    EXPECT_TRUE(displays()[3].name.starts_with("XR Test Standard "));

    // A failure in the middle keeps what was created before it.
    virtual_displays->add_failure = HostError::internal("driver gone");
    // A virtual profile reuses none of the test displays, and the first driver add fails, so the
    // count stays 4.
    ASSERT_FALSE(apply_profile_locked(state(), 8, "wide-developer", SourceType::virtual_display));
    EXPECT_EQ(displays().size(), 4u);
    virtual_displays->add_failure.reset();
    // Keeps test-a and test-b, then adds a 3440x1440 center display for the profile to reuse; the
    // successful apply creates two more, 3 to 5.
    state().topology.topology.displays.resize(2);
    add_display("vd-wide", SourceType::virtual_display, 3440, 1440, 60, "center");
    ASSERT_TRUE(apply_profile_locked(state(), 8, "wide-developer", SourceType::virtual_display));
    EXPECT_EQ(displays().size(), 5u);
}

} // namespace
} // namespace nolt
