#include "display/arrangement_layout.h"
#include "display/monitor_arrangement.h"
#include "platform/fake/fake_display_configuration.h"
#include "platform/fake/fake_monitor_mover.h"

#include <gtest/gtest.h>

#include <memory>

namespace nolt {
namespace {

ArrangedDisplay full_hd(std::string id, double x, double y, double w = 1.0, bool main = false) {
    return {.display_id = std::move(id),
            .x = x,
            .y = y,
            .w = w,
            .h = w * 0.5625,
            .pixel_width = 1920,
            .pixel_height = 1080,
            .main = main};
}

// 960 x 540 pixels, at the same scale as full_hd.
ArrangedDisplay small(std::string id, double x, double y) {
    ArrangedDisplay display = full_hd(std::move(id), x, y, 0.5);
    display.pixel_width = 960;
    display.pixel_height = 540;
    return display;
}

TEST(ArrangementLayout, PlacesDisplaysAroundTheMainOne) {
    using P = std::pair<std::int32_t, std::int32_t>;
    struct Case {
        const char* name;
        std::vector<ArrangedDisplay> displays;
        ArrangedPositions expected;
    };
    const std::vector<Case> cases = {
        {"right of main",
         {full_hd("m", 0, 0, 1, true), full_hd("o", 1, 0)},
         {{"m", P{0, 0}}, {"o", P{1920, 0}}}},
        {"above main",
         {full_hd("m", 0, 0, 1, true), full_hd("o", 0, 1)},
         {{"m", P{0, 0}}, {"o", P{0, -1080}}}},
        {"left of main",
         {full_hd("m", 0, 0, 1, true), full_hd("o", -1, 0)},
         {{"m", P{0, 0}}, {"o", P{-1920, 0}}}},
        {"main not first, not at the origin",
         {full_hd("o", 3, 2), full_hd("m", 2, 2, 1, true)},
         {{"m", P{0, 0}}, {"o", P{1920, 0}}}},
        {"slightly lower follows the offset",
         {full_hd("m", 0, 0, 1, true), full_hd("o", 1, -0.3)},
         {{"m", P{0, 0}}, {"o", P{1920, 576}}}},
        {"much lower keeps 120 pixels of shared edge",
         {full_hd("m", 0, 0, 1, true), full_hd("o", 1, -0.55)},
         {{"m", P{0, 0}}, {"o", P{1920, 960}}}},
        {"third attaches to the second",
         {full_hd("m", 0, 0, 1, true), full_hd("c", 2.2, 0), full_hd("b", 1, 0)},
         {{"m", P{0, 0}}, {"b", P{1920, 0}}, {"c", P{3840, 0}}}},
        // b goes below the small display a, which would overlap the main one: it is pushed
        // further down, past the main display.
        {"overlap pushes past the placed display",
         {full_hd("m", 0, 0, 1, true), small("a", 0.75, 0.22), full_hd("b", 0.9, -0.3)},
         {{"m", P{0, 0}}, {"a", P{1920, -152}}, {"b", P{1728, 1080}}}},
        {"no usable width: 30 pixels per unit",
         {full_hd("m", 0, 0, 0.01, true), full_hd("o", 10, 50, 0)},
         {{"m", P{0, 0}}, {"o", P{300, -1080}}}},
        {"no main display", {full_hd("a", 0, 0), full_hd("b", 1, 0)}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(arrange_displays(c.displays), c.expected) << c.name;
}

TEST(ArrangementLayout, ScaleIsTheUpperMedianOfUsableWidths) {
    std::vector<ArrangedDisplay> displays = {full_hd("a", 0, 0, 1.92), full_hd("b", 0, 0, 1.0),
                                             full_hd("c", 0, 0, 0.64), full_hd("d", 0, 0, 0.48),
                                             full_hd("e", 0, 0, 0.005)};
    // Ratios 1000, 1920, 3000, 4000: the upper middle one.
    EXPECT_DOUBLE_EQ(arrangement_scale(displays), 3000.0);
    EXPECT_DOUBLE_EQ(arrangement_scale({full_hd("a", 0, 0, 0.01)}), 30.0);
}

class MonitorArrangementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        desktop_->add_monitor(1, 0, 0, 1920, 1080, true);
        desktop_->add_monitor(2, 1920, 0, 1920, 1080);
        desktop_->add_monitor(3, 3840, 0, 1920, 1080);
        auto mover = std::make_unique<fake::FakeMonitorMover>(desktop_.get());
        mover_ = mover.get();
        arrangement_ = std::make_unique<MonitorArrangement>(desktop_, std::move(mover));
    }

    std::expected<void, HostError> apply(std::vector<ArrangementItem> items,
                                         std::vector<VirtualDisplayTarget> targets = {}) {
        return arrangement_->apply_arrangement(items, targets);
    }

    std::shared_ptr<fake::FakeDisplayConfiguration> desktop_ =
        std::make_shared<fake::FakeDisplayConfiguration>();
    fake::FakeMonitorMover* mover_ = nullptr;
    std::unique_ptr<MonitorArrangement> arrangement_;
};

TEST_F(MonitorArrangementTest, MovesMonitorsAndLogsSortedPositions) {
    testing::internal::CaptureStderr();
    auto result = apply({{"physical:1", 0, 0, 1, 1}, {"physical:2", -1, 0, 1, 1}});
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(mover_->commits, 1);
    EXPECT_EQ(desktop_->monitors[1].left, -1920);
    EXPECT_NE(log.find("arrangement applied: physical:1=(0,0) physical:2=(-1920,0)"),
              std::string::npos)
        << log;
}

TEST_F(MonitorArrangementTest, ArrangementAlreadyInPlaceChangesNothing) {
    testing::internal::CaptureStderr();
    auto result = apply({{"physical:1", 0, 0, 1, 1}, {"physical:2", 1, 0, 1, 1}});
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(mover_->staged.empty());
    EXPECT_EQ(mover_->commits, 0);
    EXPECT_EQ(log.find("arrangement applied"), std::string::npos);
}

TEST_F(MonitorArrangementTest, VirtualDisplaysMatchByDeviceName) {
    std::vector<VirtualDisplayTarget> targets = {{"virtual:ab", "\\\\.\\DISPLAY3"}};
    testing::internal::CaptureStderr();
    auto result = apply({{"physical:1", 0, 0, 1, 1}, {"virtual:ab", 0, 1, 1, 1}}, targets);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(desktop_->monitors[2].left, 0);
    EXPECT_EQ(desktop_->monitors[2].top, -1080);
    EXPECT_NE(log.find("arrangement applied: physical:1=(0,0) virtual:ab=(0,-1080)"),
              std::string::npos)
        << log;
}

TEST_F(MonitorArrangementTest, RefusalsAndNoOps) {
    struct Case {
        const char* name;
        std::vector<ArrangementItem> items;
        std::optional<ErrorCode> error;
    };
    const std::vector<Case> cases = {
        {"without the main display",
         {{"physical:2", 0, 0, 1, 1}, {"physical:3", 1, 0, 1, 1}},
         ErrorCode::bad_request},
        {"a single matched display", {{"physical:3", 5, 5, 1, 1}}, std::nullopt},
        {"unknown displays are ignored",
         {{"physical:9", 0, 0, 1, 1}, {"physical:2", -3, 0, 1, 1}, {"virtual:x", 0, 0, 1, 1}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        auto result = apply(c.items);
        if (c.error) {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error().code, *c.error) << c.name;
            EXPECT_EQ(result.error().message, "arrangement must include the main display");
        } else {
            EXPECT_TRUE(result.has_value()) << c.name;
        }
        EXPECT_EQ(mover_->commits, 0) << c.name;
    }
}

TEST_F(MonitorArrangementTest, FailedMovesReportTheSystemResult) {
    mover_->fail_stage_of = "\\\\.\\DISPLAY2";
    auto result = apply({{"physical:1", 0, 0, 1, 1}, {"physical:2", -1, 0, 1, 1}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, ErrorCode::internal);
    EXPECT_EQ(result.error().message,
              "could not move \\\\.\\DISPLAY2 (ChangeDisplaySettingsEx = -1)");
    EXPECT_EQ(mover_->commits, 0);

    mover_->fail_stage_of.reset();
    mover_->fail_commit = -2;
    result = apply({{"physical:1", 0, 0, 1, 1}, {"physical:2", -1, 0, 1, 1}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              "display configuration failed (ChangeDisplaySettingsEx = -2)");
}

} // namespace
} // namespace nolt
