#include "display/marker_service.h"
#include "platform/fake/fake_display_configuration.h"
#include "platform/fake/fake_marker_windows.h"

#include <gtest/gtest.h>

#include <memory>

namespace nolt {
namespace {

class MarkerServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        desktop_->add_monitor(1, 0, 0, 1920, 1080, true);
        desktop_->add_monitor(2, 1920, 0, 1920, 1080);
        desktop_->descriptions["\\\\.\\DISPLAY1"] = {"One", 527, 296};
        desktop_->descriptions["\\\\.\\DISPLAY2"] = {"Two", 527, 296};
        auto windows = std::make_unique<fake::FakeMarkerWindows>();
        windows_ = windows.get();
        service_ = std::make_unique<MarkerService>(desktop_, std::move(windows));
    }

    std::vector<nlohmann::json> show(std::vector<VirtualDisplayTarget> targets = {}) {
        return service_->show_markers(targets, [this] { ++callbacks_; });
    }

    std::shared_ptr<fake::FakeDisplayConfiguration> desktop_ =
        std::make_shared<fake::FakeDisplayConfiguration>();
    fake::FakeMarkerWindows* windows_ = nullptr;
    std::unique_ptr<MarkerService> service_;
    int callbacks_ = 0;
};

TEST_F(MarkerServiceTest, DescribesEveryCornerOfEveryPhysicalMonitorInOrder) {
    testing::internal::CaptureStderr();
    auto descriptions = show();
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(descriptions.size(), 8u);
    const char* data[] = {"X1A", "X1B", "X1C", "X1D", "X2A", "X2B", "X2C", "X2D"};
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(descriptions[i]["data"], data[i]);
    EXPECT_EQ(descriptions[5]["displayId"], "physical:2");
    ASSERT_EQ(windows_->threads.size(), 1u);
    EXPECT_EQ(windows_->threads[0]->markers[5].window_left, 1920 + 1535);
    EXPECT_NE(log.find("showing 8 alignment markers"), std::string::npos) << log;
}

TEST_F(MarkerServiceTest, VirtualUnnamedAndUnsizedMonitorsGetNone) {
    desktop_->add_monitor(3, 3840, 0, 1920, 1080);
    desktop_->descriptions["\\\\.\\DISPLAY3"] = {"Virtual", 527, 296};
    desktop_->monitors.push_back(
        {.device_name = "DP-1", .handle = 9, .width = 1920, .height = 1080, .left = 5760});
    desktop_->descriptions["DP-1"] = {"Named", 527, 296};
    desktop_->descriptions["\\\\.\\DISPLAY2"] = {"Two", 0, 0};
    auto descriptions = show({{"virtual:1", "\\\\.\\DISPLAY3"}});
    ASSERT_EQ(descriptions.size(), 4u);
    for (const auto& d : descriptions)
        EXPECT_EQ(d["displayId"], "physical:1");
}

TEST_F(MarkerServiceTest, NoEligibleMonitorStartsNoThreadAndDropsTheCallback) {
    desktop_->descriptions.clear();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(show().empty());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(windows_->threads.empty());
    EXPECT_NE(log.find("showing 0 alignment markers"), std::string::npos);
    EXPECT_EQ(callbacks_, 0);
}

TEST_F(MarkerServiceTest, OnlyCreatedWindowsAreDescribed) {
    windows_->shown = std::vector<bool>{false, true, true}; // the rest beyond the report: dropped
    auto descriptions = show();
    ASSERT_EQ(descriptions.size(), 2u);
    EXPECT_EQ(descriptions[0]["data"], "X1B");
    EXPECT_EQ(descriptions[1]["data"], "X1C");

    windows_->thread_fails = true;
    EXPECT_TRUE(show().empty());
}

TEST_F(MarkerServiceTest, SecondShowClosesTheFirstSetWithoutItsCallback) {
    show();
    show();
    ASSERT_EQ(windows_->threads.size(), 2u);
    EXPECT_EQ(windows_->threads[0]->close_posts, 1);
    EXPECT_EQ(windows_->threads[1]->close_posts, 0);
    EXPECT_EQ(callbacks_, 0);
    EXPECT_TRUE(windows_->user_closes());
    EXPECT_EQ(callbacks_, 1);
    EXPECT_FALSE(windows_->user_closes());
    EXPECT_EQ(callbacks_, 1);
}

TEST_F(MarkerServiceTest, ClosingPostsOnceAndNotToAFinishedThread) {
    show();
    service_->close_markers();
    service_->close_markers();
    EXPECT_EQ(windows_->threads[0]->close_posts, 1);

    show();
    windows_->user_closes();
    service_->close_markers();
    EXPECT_EQ(windows_->threads[1]->close_posts, 0);
    EXPECT_EQ(callbacks_, 1);

    show();
    auto third = windows_->threads[2];
    service_.reset(); // releasing the services closes the markers shown
    EXPECT_EQ(third->close_posts, 1);
}

} // namespace
} // namespace nolt
