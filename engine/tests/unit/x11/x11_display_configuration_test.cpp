/*
 * Tests how the X11 display configuration names and reports monitors. The first tests need no
 * server: they derive device names from RandR names and output indexes, and monitor names from
 * EDID descriptor blocks. The fixture tests run against an Xvfb server and use an XClient
 * connection to set or delete RandR monitors and move the pointer. They then check the enumerated
 * monitors, the JSON records from list_physical_displays, primary_monitor, cursor_position and
 * display_under_cursor. The last test unsets DISPLAY to check that every query comes back empty
 * without a server.
 */
#include "display/monitor_queries.h"
#include "platform/linux/x11/x11_display_configuration.h"
#include "platform/linux/x11/monitor_naming.h"
#include "xvfb_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace nolt {
namespace {

using nlohmann::json;
using test::TestMonitor;
using test::XClient;
using test::XvfbServer;

// A name already of the form \\.\DISPLAY plus a number is kept even when an output index is given.
// Otherwise output index n gives DISPLAY n+1, so 3 gives DISPLAY4. With no output and no usable
// number, such as a letter or a number too large, no name is returned.
TEST(MonitorNaming, DeviceNames) {
    const struct {
        const char* randr_name;
        std::optional<std::size_t> output;
        std::optional<std::string> device;
    } cases[] = {
        {"\\\\.\\DISPLAY5", std::nullopt, "\\\\.\\DISPLAY5"},
        {"\\\\.\\DISPLAY5", 2, "\\\\.\\DISPLAY5"}, // its own name wins over the output's
        {"\\\\.\\DISPLAY+7", std::nullopt, "\\\\.\\DISPLAY+7"},
        {"HDMI-1", 0, "\\\\.\\DISPLAY1"},
        {"DP-2", 3, "\\\\.\\DISPLAY4"},
        {"\\\\.\\DISPLAY", 1, "\\\\.\\DISPLAY2"},
        {"\\\\.\\DISPLAYx", std::nullopt, std::nullopt},
        {"\\\\.\\DISPLAY4294967296", std::nullopt, std::nullopt},
        {"virtual", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(monitor_device_name(c.randr_name, c.output), c.device) << c.randr_name;
}

// Builds a zeroed 128-byte EDID with one descriptor at offset: the tag goes at offset+3 and the
// text from offset+5. The offsets used below, 54, 72, 90 and 108, are the four descriptor slots of
// the base block.
std::vector<std::uint8_t> edid_with(std::size_t offset, std::uint8_t tag, std::string text) {
    std::vector<std::uint8_t> edid(128, 0);
    edid[offset + 3] = tag;
    std::copy(text.begin(), text.end(), edid.begin() + static_cast<std::ptrdiff_t>(offset) + 5);
    return edid;
}

// The name ends at the newline and trailing padding is dropped. Thirteen characters fill the field
// with no newline. A non-ASCII byte becomes '?', and an EDID shorter than its 128-byte block gives
// no name.
TEST(MonitorNaming, EdidMonitorName) {
    EXPECT_EQ(edid_monitor_name(edid_with(72, 0xFC, "DELL U2720Q\n ")), "DELL U2720Q");
    EXPECT_EQ(edid_monitor_name(edid_with(108, 0xFC, "LG ULTRAFINE1")), "LG ULTRAFINE1");
    EXPECT_EQ(edid_monitor_name(edid_with(54, 0xFF, "SERIAL123\n")), ""); // serial, not name
    EXPECT_EQ(edid_monitor_name(edid_with(90, 0xFC, "A\xE9Z\n")), "A?Z");
    auto truncated = edid_with(90, 0xFC, "NAME\n");
    truncated.resize(100);
    EXPECT_EQ(edid_monitor_name(truncated), "");
    EXPECT_EQ(edid_monitor_name({}), "");
}

class X11Monitors : public ::testing::Test {
  protected:
    void SetUp() override {
        // Tests are skipped rather than failed when Xvfb could not be started; the client then
        // connects to that same server by name.
        if (!server.ready())
            GTEST_SKIP() << "Xvfb is not available";
        client = std::make_unique<XClient>(server.name());
    }

    // Searches linearly by "id" and returns null when no record matches.
    static const json* find_record(const json& records, const std::string& id) {
        for (const auto& record : records) {
            if (record["id"] == id)
                return &record;
        }
        return nullptr;
    }

    XvfbServer server;
    std::unique_ptr<XClient> client;
};

// The fixture's Xvfb starts with one 1920 x 1080 output and no monitors set by clients.
TEST_F(X11Monitors, OneScreenIsOneMainMonitor) {
    auto configuration = new_x11_display_configuration();
    auto monitors = configuration->enumerate_monitors();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].device_name, "\\\\.\\DISPLAY1"); // the screen's first output
    EXPECT_EQ(monitors[0].width, 1920);
    EXPECT_EQ(monitors[0].height, 1080);
    EXPECT_TRUE(monitors[0].primary); // Xvfb names no primary: the first monitor stands in
    json records = list_physical_displays(*configuration, {});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["id"], "physical:1");
    EXPECT_EQ(records[0]["name"], "Display"); // Xvfb's output has no EDID
    EXPECT_EQ(records[0]["width"], 1920);
    EXPECT_EQ(records[0]["main"], true);
}

TEST_F(X11Monitors, TwoMonitorsRecordsMainAndCursor) {
    // Left: the screen's output, 1000 x 1080. Right: a monitor named like a Windows device,
    // primary, so the desktop's origin moves to its top left corner.
    ASSERT_TRUE(client->set_monitor({"Left", 0, 0, 1000, 1080, 264, 285, false, true}));
    ASSERT_TRUE(client->set_monitor({"\\\\.\\DISPLAY5", 1000, 0, 920, 720, 243, 190, true}));
    auto configuration = new_x11_display_configuration();

    json records = list_physical_displays(*configuration, {});
    ASSERT_EQ(records.size(), 2u) << records.dump();
    // Ids come from device numbers: the left monitor's name is not a device name, so it takes
    // DISPLAY1 from the screen's first output.
    const json* left = find_record(records, "physical:1");
    const json* right = find_record(records, "physical:5");
    ASSERT_TRUE(left && right) << records.dump();
    EXPECT_EQ(*left, json::parse(R"({"height":1080,"heightMm":285,"id":"physical:1",
        "main":false,"name":"Display","width":1000,"widthMm":264})"));
    EXPECT_EQ(*right, json::parse(R"({"height":720,"heightMm":190,"id":"physical:5",
        "main":true,"name":"Display","width":920,"widthMm":243})"));
    // Comparing the dumped text also checks key order and formatting, which equality of parsed
    // JSON would not.
    EXPECT_EQ(right->dump(), R"({"height":720,"heightMm":190,"id":"physical:5","main":true,)"
                             R"("name":"Display","width":920,"widthMm":243})");

    auto main = primary_monitor(*configuration);
    ASSERT_TRUE(main);
    EXPECT_EQ(main->device_name, "\\\\.\\DISPLAY5");
    EXPECT_EQ(main->left, 0);
    EXPECT_EQ(main->top, 0);
    auto monitors = configuration->enumerate_monitors();
    auto left_monitor = std::ranges::find(monitors, "\\\\.\\DISPLAY1", &MonitorRecord::device_name);
    ASSERT_NE(left_monitor, monitors.end());
    // Desktop coordinates are relative to the primary's top left corner, so the left monitor
    // starts at -1000.
    EXPECT_EQ(left_monitor->left, -1000);

    // The cursor, moved as a user would: translated coordinates and the display under it.
    CursorLookupCache cache;
    std::vector<VirtualDisplayTarget> targets;
    // The lambda reads targets on each call, so assigning targets later changes what it sees.
    auto under_cursor = [&] {
        return display_under_cursor(*configuration, cache, [&] { return targets; });
    };
    const struct {
        int x, y;
        DesktopPoint desktop;
        std::optional<std::string> id;
    } moves[] = {
        {100, 100, {-900, 100}, "physical:1"},
        {1500, 300, {500, 300}, "physical:5"},
        {1500, 900, {500, 900}, "physical:5"}, // below the right monitor: the last id stays
        {10, 1000, {-990, 1000}, "physical:1"},
    };
    // Each desktop point is the root position shifted left by 1000 in x, with y unchanged. At
    // 1500, 900 the point lies below the 720-high right monitor, yet the cache keeps physical:5.
    for (const auto& move : moves) {
        client->move_pointer(move.x, move.y);
        auto position = configuration->cursor_position();
        ASSERT_TRUE(position);
        EXPECT_EQ(position->x, move.desktop.x) << move.x;
        EXPECT_EQ(position->y, move.desktop.y) << move.y;
        EXPECT_EQ(under_cursor(), move.id) << move.x << "," << move.y;
    }

    // The right monitor shows one of the engine's virtual displays: not a physical display,
    // and the cursor on it names the virtual display.
    targets = {{"vd-12345678", "\\\\.\\DISPLAY5"}};
    // DISPLAY5 is claimed by the virtual display target, so only physical:1 stays a physical
    // display.
    EXPECT_EQ(list_physical_displays(*configuration, targets).size(), 1u);
    client->move_pointer(1200, 100);
    EXPECT_EQ(under_cursor(), "vd-12345678");
}

// The scratch monitor has no device name and overlaps DISPLAY3, yet three distinct ids are
// reported.
TEST_F(X11Monitors, IdsStayPutWhileOtherMonitorsComeAndGo) {
    ASSERT_TRUE(client->set_monitor({"\\\\.\\DISPLAY3", 0, 0, 960, 1080, 0, 0, false}));
    ASSERT_TRUE(client->set_monitor({"\\\\.\\DISPLAY7", 960, 0, 960, 1080, 0, 0, true}));
    ASSERT_TRUE(client->set_monitor({"scratch", 0, 0, 100, 100, 0, 0, false})); // no device name
    auto configuration = new_x11_display_configuration();
    auto ids = [&] {
        std::vector<std::string> found;
        for (const auto& record : list_physical_displays(*configuration, {}))
            found.push_back(record["id"]);
        std::ranges::sort(found);
        return found;
    };
    EXPECT_EQ(ids(), (std::vector<std::string>{"physical:1", "physical:3", "physical:7"}));

    // After the deletion, DISPLAY7 keeps its id and is still main.
    client->delete_monitor("\\\\.\\DISPLAY3");
    EXPECT_EQ(ids(), (std::vector<std::string>{"physical:1", "physical:7"}));
    json records = list_physical_displays(*configuration, {});
    const json* main = find_record(records, "physical:7");
    ASSERT_TRUE(main);
    EXPECT_EQ((*main)["main"], true);
    EXPECT_EQ((*main)["width"], 960);
}

TEST(X11DisplayConfiguration, NoDisplayMeansNoMonitors) {
    // unsetenv changes only this process's environment, so the configuration created next finds no
    // display to open.
    unsetenv("DISPLAY");
    auto configuration = new_x11_display_configuration();
    EXPECT_TRUE(configuration->enumerate_monitors().empty());
    EXPECT_FALSE(configuration->cursor_position());
    EXPECT_FALSE(primary_monitor(*configuration));
}

} // namespace
} // namespace nolt
