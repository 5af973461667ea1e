#include "core/int32_from_double.h"
#include "display/marker_layout.h"
#include "platform/marker_painting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nolt {
namespace {

MarkerMonitor full_hd(double width_mm, double height_mm) {
    return {.width_mm = width_mm,
            .height_mm = height_mm,
            .display_number = 1,
            .width = 1920,
            .height = 1080};
}

TEST(MarkerLayout, FullHdMonitorGetsFourFlushCornerMarkers) {
    auto markers = marker_layout(full_hd(527, 296));
    ASSERT_EQ(markers.size(), 4u);
    struct Expected {
        const char* data;
        int left, top;
        double x_m, y_m;
    };
    const Expected expected[] = {{"X1A", 0, 0, -210.66, 95.38},
                                 {"X1B", 1535, 0, 210.66, 95.38},
                                 {"X1C", 0, 695, -210.66, -95.38},
                                 {"X1D", 1535, 695, 210.66, -95.38}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].data);
        const Marker& m = markers[i];
        EXPECT_EQ(m.data, expected[i].data);
        EXPECT_EQ(m.display_id, "physical:1");
        EXPECT_EQ(m.window_left, expected[i].left);
        EXPECT_EQ(m.window_top, expected[i].top);
        EXPECT_EQ(m.window_size, 385);
        EXPECT_EQ(m.code_size, 291);
        EXPECT_EQ(m.quiet_zone, 47);
        EXPECT_NEAR(m.x_m, expected[i].x_m, 0.01);
        EXPECT_NEAR(m.y_m, expected[i].y_m, 0.01);
        EXPECT_EQ(m.module_count, 21u);
        EXPECT_EQ(m.modules.size(), 21u * 21u);
    }
}

TEST(MarkerLayout, MonitorsTooSmallOrOfUnknownSizeGetNone) {
    struct Case {
        const char* name;
        MarkerMonitor monitor;
    };
    const Case cases[] = {
        {"window 591 of 1080 pixels", full_hd(344, 194)},
        {"no size", full_hd(0, 0)},
        {"width exactly 50 mm", full_hd(50, 296)},
        {"height exactly 50 mm", full_hd(527, 50)},
        {"no pixels", {.width_mm = 527, .height_mm = 296, .width = 0, .height = 1080}},
        {"no size reported as NaN", full_hd(std::numeric_limits<double>::quiet_NaN(), 296)},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(marker_layout(c.monitor).empty()) << c.name;
}

TEST(MarkerLayout, OffsetMonitorKeepsOffsetsRelativeToItsOwnCentre) {
    MarkerMonitor monitor = full_hd(527, 296);
    monitor.display_number = 2;
    monitor.left = -1920;
    monitor.top = 200;
    auto markers = marker_layout(monitor);
    ASSERT_EQ(markers.size(), 4u);
    EXPECT_EQ(markers[1].data, "X2B");
    EXPECT_EQ(markers[1].display_id, "physical:2");
    EXPECT_EQ(markers[1].window_left, -385);
    EXPECT_EQ(markers[1].window_top, 200);
    EXPECT_NEAR(markers[1].x_m, 210.66, 0.01);
    EXPECT_NEAR(markers[3].y_m, -95.38, 0.01);
}

TEST(MarkerLayout, LongDisplayNumbersStillFitTheSmallestSymbol) {
    MarkerMonitor monitor = full_hd(527, 296);
    monitor.display_number = 4294967295u;
    auto markers = marker_layout(monitor);
    ASSERT_EQ(markers.size(), 4u);
    EXPECT_EQ(markers[3].data, "X4294967295D");
    EXPECT_GE(markers[3].module_count, 21u);
}

TEST(MarkerJson, KeysAndValues) {
    auto markers = marker_layout(full_hd(527, 296));
    ASSERT_FALSE(markers.empty());
    auto json = marker_json(markers[0]);
    EXPECT_EQ(json.dump().substr(0, 41), R"({"data":"X1A","displayId":"physical:1","x)");
    EXPECT_EQ(json.size(), 4u);
    EXPECT_DOUBLE_EQ(json["xM"].get<double>(), markers[0].x_m);
    EXPECT_DOUBLE_EQ(json["yM"].get<double>(), markers[0].y_m);
}

// Renders the runs and checks that every module's pixels have its colour, and that the
// quiet zone stays white: the drawing holds exactly the symbol.
TEST(MarkerPainting, RunsCoverExactlyTheDarkModules) {
    auto markers = marker_layout(full_hd(527, 296));
    ASSERT_FALSE(markers.empty());
    const Marker& m = markers[0];
    std::vector<int> pixels(m.window_size * m.window_size, 0);
    std::size_t dark_modules = 0;
    for (auto cell : m.modules)
        dark_modules += cell;
    auto runs = marker_dark_runs(m);
    EXPECT_LT(runs.size(), dark_modules); // runs, not one rectangle per module
    for (const PixelRect& r : runs) {
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                pixels[y * m.window_size + x] += 1;
    }
    const int n = static_cast<int>(m.module_count);
    for (int y = 0; y < m.window_size; ++y) {
        for (int x = 0; x < m.window_size; ++x) {
            int value = pixels[y * m.window_size + x];
            ASSERT_LE(value, 1) << "painted twice at " << x << "," << y;
            int cx = x - m.quiet_zone;
            int cy = y - m.quiet_zone;
            if (cx < 0 || cy < 0 || cx >= m.code_size || cy >= m.code_size) {
                ASSERT_EQ(value, 0) << "quiet zone at " << x << "," << y;
                continue;
            }
            // Module of this pixel by the same rounded edges.
            int col = 0;
            while (col + 1 < n && m.quiet_zone + ((col + 1) * m.code_size + n / 2) / n <= x)
                ++col;
            int row = 0;
            while (row + 1 < n && m.quiet_zone + ((row + 1) * m.code_size + n / 2) / n <= y)
                ++row;
            ASSERT_EQ(value, m.modules[row * n + col]) << x << "," << y;
        }
    }
}

TEST(MarkerPainting, CloseCrossAndItsClickArea) {
    auto markers = marker_layout(full_hd(527, 296));
    ASSERT_FALSE(markers.empty());
    const Marker& m = markers[0];
    CloseCross cross = close_cross(m);
    EXPECT_EQ(cross.span, 42);
    EXPECT_EQ(cross.inset, 11);
    EXPECT_EQ(cross.pen_width, 4);
    EXPECT_EQ(cross.first, (PixelLine{385 - 42 + 11, 11, 385 - 11, 42 - 11}));
    EXPECT_EQ(cross.second, (PixelLine{385 - 11, 11, 385 - 42 + 11, 42 - 11}));

    struct Click {
        int x, y;
        bool closes;
    };
    const Click clicks[] = {{385 - 42, 42, true},  {384, 0, true}, {385 - 43, 42, false},
                            {385 - 42, 43, false}, {0, 0, false},  {380, 200, false}};
    for (const Click& c : clicks)
        EXPECT_EQ(hits_close_cross(m, c.x, c.y), c.closes) << c.x << "," << c.y;
}

TEST(MarkerPainting, SmallQuietZoneGetsTheMinimumCross) {
    Marker m;
    m.window_size = 100;
    m.quiet_zone = 5;
    CloseCross cross = close_cross(m);
    EXPECT_EQ(cross.span, 18);
    EXPECT_EQ(cross.inset, 5);
    EXPECT_EQ(cross.pen_width, 2);
    m.window_size = 10;
    EXPECT_EQ(close_cross(m).span, 10);
}

TEST(NearestInt, HalvesAwayFromZeroSaturatingNaNAsZero) {
    EXPECT_EQ(nearest_int32(2.5), 3);
    EXPECT_EQ(nearest_int32(-2.5), -3);
    EXPECT_EQ(nearest_int32(1e12), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(nearest_int32(-1e12), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(nearest_int32(std::nan("")), 0);
}

} // namespace
} // namespace nolt
