/*
 * Checks the display rules and the monitor queries directly, without a Host: mode limits, mirror
 * sizing, id and name generation, parsing of device names into physical ids, and lookups over a
 * FakeDisplayConfiguration. The rule tests are tables of inputs and expected output. Each row's
 * comment gives its reason. The cursor lookup is checked through the fake's enumeration counter
 * and a counting targets callback.
 */
#include "display/monitor_queries.h"
#include "host/displays/rules.h"
#include "platform/fake/fake_display_configuration.h"

#include <gtest/gtest.h>

#include <regex>

namespace nolt {
namespace {

TEST(DisplayRules, SizeAndRefreshLimits) {
    struct Case {
        std::int64_t width, height, fps;
        const char* error; // empty: accepted
    };
    // These rows accept sizes from 640x360 to 5120x2880 at 1 to 120 fps. One step past either end
    // is refused, and so is an odd width or height.
    const Case cases[] = {
        {640, 360, 60, ""},
        {5120, 2880, 60, ""},
        {1920, 1080, 1, ""},
        {1920, 1080, 120, ""},
        {641, 360, 60, "unsupported pixel size 641x360"},
        {1920, 2882, 60, "unsupported pixel size 1920x2882"},
        {638, 360, 60, "unsupported pixel size 638x360"},
        {5122, 1440, 60, "unsupported pixel size 5122x1440"},
        {1920, 1081, 60, "unsupported pixel size 1920x1081"},
        {-1920, 1080, 60, "unsupported pixel size -1920x1080"},
        // Never truncated to 32 bits: 2^32 + 1920 is no 1920.
        {4294969216, 1080, 60, "unsupported pixel size 4294969216x1080"},
        {1920, 1080, 0, "unsupported refresh rate 0"},
        {1920, 1080, 121, "unsupported refresh rate 121"},
        // The size is checked before the refresh rate.
        {641, 1080, 0, "unsupported pixel size 641x1080"},
    };
    for (const auto& c : cases) {
        // Width, height and fps are 64-bit, so out-of-range input reaches the check unchanged and
        // appears unchanged in the message.
        auto checked = check_display_mode(c.width, c.height, c.fps);
        if (std::string_view(c.error).empty()) {
            EXPECT_TRUE(checked) << c.width << "x" << c.height << "@" << c.fps;
        } else {
            ASSERT_FALSE(checked) << c.error;
            EXPECT_EQ(checked.error().code, ErrorCode::bad_request);
            EXPECT_EQ(checked.error().message, c.error);
        }
    }
}

TEST(DisplayRules, MirrorSize) {
    struct Case {
        std::int64_t monitor_width, monitor_height, width, height;
    };
    // The scale is 3840 divided by the width: 5120 gives 0.75, and 1440 * 0.75 = 1080. 20000 would
    // give 0.192, but the scale is not taken below 0.25, so 20000x4000 becomes 5000x1000.
    const Case cases[] = {
        {5120, 1440, 3840, 1080}, // scaled to 3840 wide
        {2560, 1440, 2560, 1440}, // up to 3840 wide: own size
        {3840, 2160, 3840, 2160},
        {2160, 3840, 2160, 3840}, // portrait: too tall later, not scaled here
        {1366, 768, 1366, 768},
        {1367, 769, 1366, 768},    // made even
        {7680, 4321, 3840, 2160},  // 2160.5 rounds up to 2161, then even
        {20000, 4000, 5000, 1000}, // the scale stops at a quarter
        {1, 1, 2, 2},              // at least 2
    };
    for (const auto& c : cases) {
        PixelSize size = mirror_size(c.monitor_width, c.monitor_height);
        EXPECT_EQ(size.width, c.width) << c.monitor_width << "x" << c.monitor_height;
        EXPECT_EQ(size.height, c.height) << c.monitor_width << "x" << c.monitor_height;
    }
}

TEST(DisplayRules, IdsAndNames) {
    // Each id is a source prefix and eight lowercase hex digits, and two calls give different ids.
    EXPECT_TRUE(std::regex_match(new_display_id(SourceType::virtual_display),
                                 std::regex("vd-[0-9a-f]{8}")));
    EXPECT_TRUE(
        std::regex_match(new_display_id(SourceType::existing), std::regex("mirror-[0-9a-f]{8}")));
    EXPECT_TRUE(std::regex_match(new_display_id(SourceType::test), std::regex("test-[0-9a-f]{8}")));
    EXPECT_NE(new_display_id(SourceType::test), new_display_id(SourceType::test));

    // A generated name is "XR", then "Test" for the test source only, the label and the serial; a
    // given name, even an empty one, is used as is.
    EXPECT_EQ(display_name(std::nullopt, SourceType::test, "Standard", 5), "XR Test Standard 5");
    EXPECT_EQ(display_name(std::nullopt, SourceType::test, "Display", 7), "XR Test Display 7");
    EXPECT_EQ(display_name(std::nullopt, SourceType::virtual_display, "Ultrawide", 2),
              "XR Ultrawide 2");
    EXPECT_EQ(display_name(std::nullopt, SourceType::existing, "Mirror", 3), "XR Mirror 3");
    EXPECT_EQ(display_name(std::string(""), SourceType::test, "Standard", 5), "");
    EXPECT_EQ(display_name(std::string("Desk"), SourceType::virtual_display, "Display", 5), "Desk");
}

TEST(MonitorQueries, PhysicalDisplayIds) {
    struct Case {
        const char* name;
        const char* id; // empty: none
    };
    // Only the exact, case-sensitive prefix, an optional plus and decimal digits are accepted, and
    // leading zeros are dropped. Values above 4294967295, the 32-bit unsigned maximum, are
    // refused, and so are a minus sign and trailing letters.
    const Case cases[] = {
        {"\\\\.\\DISPLAY1", "physical:1"},
        {"\\\\.\\DISPLAY+7", "physical:7"},
        {"\\\\.\\DISPLAY007", "physical:7"},
        {"\\\\.\\DISPLAY4294967295", "physical:4294967295"},
        {"\\\\.\\DISPLAY", ""},
        {"\\\\.\\DISPLAY+", ""},
        {"\\\\.\\DISPLAY-", ""},
        {"\\\\.\\DISPLAYx", ""},
        {"\\\\.\\DISPLAY4294967296", ""},
        {"\\\\.\\DISPLAY-1", ""},
        {"\\\\.\\DISPLAY1a", ""},
        {"DISPLAY1", ""},
        {"\\\\.\\display1", ""},
    };
    for (const auto& c : cases) {
        auto id = physical_display_id(c.name);
        EXPECT_EQ(id.value_or(""), c.id) << c.name;
    }
}

TEST(MonitorQueries, PhysicalDisplayRecordsLeaveOutVirtualMonitors) {
    fake::FakeDisplayConfiguration desktop;
    // Three monitors: the main DISPLAY1 with a description, DISPLAY5 which a virtual display
    // target owns, and one whose name is no DISPLAY device.
    desktop.add_monitor(1, 0, 0, 1920, 1080, true);
    desktop.add_monitor(5, 1920, 0, 2560, 1440);
    desktop.monitors.push_back(
        {.device_name = "\\\\.\\WEIRD", .handle = 9, .width = 800, .height = 600});
    desktop.descriptions["\\\\.\\DISPLAY1"] = {"DELL U2720Q", 597, 336};

    const std::vector<VirtualDisplayTarget> targets{{"vd-12345678", "\\\\.\\DISPLAY5"}};
    // DISPLAY5 is left out because a target maps it to a virtual display, and the odd name yields
    // no physical id. Only DISPLAY1 remains, with its described name and millimetre size.
    nlohmann::json records = list_physical_displays(desktop, targets);
    EXPECT_EQ(records.dump(), R"([{"height":1080,"heightMm":336,"id":"physical:1","main":true,)"
                              R"("name":"DELL U2720Q","width":1920,"widthMm":597}])");

    // Without size or description: "Display", 0 x 0 mm.
    records = list_physical_displays(desktop, {});
    // Without targets DISPLAY5 is listed, while the odd monitor still is not.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].dump(), R"({"height":1440,"heightMm":0,"id":"physical:5","main":false,)"
                                 R"("name":"Display","width":2560,"widthMm":0})");
}

TEST(MonitorQueries, PrimaryMonitor) {
    fake::FakeDisplayConfiguration desktop;
    // No monitors, no primary.
    EXPECT_FALSE(primary_monitor(desktop));
    desktop.add_monitor(2, -1920, 0, 1920, 1080);
    desktop.add_monitor(1, 0, 0, 2560, 1440);
    EXPECT_EQ(primary_monitor(desktop)->handle, 2u); // none marked: the first
    desktop.monitors[1].primary = true;
    EXPECT_EQ(primary_monitor(desktop)->handle, 1u);
}

TEST(MonitorQueries, DisplayUnderCursorUsesTheCache) {
    fake::FakeDisplayConfiguration desktop;
    desktop.add_monitor(1, 0, 0, 1920, 1080, true);
    desktop.add_monitor(5, 1920, 0, 1920, 1080);
    // The cache keeps the last display id across calls. The targets callback counts snapshots so
    // the test can see when it is called.
    CursorLookupCache cache;
    int snapshots = 0;
    auto targets = [&] {
        ++snapshots;
        return std::vector<VirtualDisplayTarget>{{"vd-aaaaaaaa", "\\\\.\\DISPLAY5"}};
    };

    desktop.cursor = DesktopPoint{100, 100};
    EXPECT_EQ(display_under_cursor(desktop, cache, targets), "physical:1");
    // The first lookup enumerates monitors once.
    EXPECT_EQ(desktop.enumerations, 1);
    // Resting on the same monitor: no enumeration, no snapshot.
    desktop.cursor = DesktopPoint{500, 500};
    EXPECT_EQ(display_under_cursor(desktop, cache, targets), "physical:1");
    EXPECT_EQ(desktop.enumerations, 1);
    EXPECT_EQ(snapshots, 1);
    // A virtual display's monitor gives the virtual display's id.
    desktop.cursor = DesktopPoint{2000, 10};
    // The cursor at x 2000 is on DISPLAY5, which the target list maps to vd-aaaaaaaa.
    EXPECT_EQ(display_under_cursor(desktop, cache, targets), "vd-aaaaaaaa");
    // Outside every monitor: the last id stays.
    desktop.cursor = DesktopPoint{-50, -50};
    EXPECT_EQ(display_under_cursor(desktop, cache, targets), "vd-aaaaaaaa");
    // An unreadable cursor gives nothing and keeps the cache.
    desktop.cursor.reset();
    EXPECT_FALSE(display_under_cursor(desktop, cache, targets));
    EXPECT_EQ(cache.display_id, "vd-aaaaaaaa");
}

} // namespace
} // namespace nolt
