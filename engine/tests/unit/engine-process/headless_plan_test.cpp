#include "app/headless_mode.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace nolt {
namespace {

nlohmann::json display(std::string_view type, int width, int height) {
    return {{"sourceType", type}, {"width", width}, {"height", height}};
}

// Each step as "kind piece type".
std::vector<std::string> plan(const std::vector<std::string>& args,
                              const nlohmann::json& displays) {
    std::vector<std::string> all{"nolt-engine", "--headless"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> steps;
    for (const auto& step : plan_headless_displays(parse_options(all), displays)) {
        const char* kind = step.kind == HeadlessStep::Kind::unknown_preset ? "unknown"
                           : step.kind == HeadlessStep::Kind::create       ? "create"
                                                                           : "mirror";
        steps.push_back(
            fmt::format("{} {} {}", kind, step.piece, source_type_name(step.source_type)));
    }
    return steps;
}

using Steps = std::vector<std::string>;

TEST(HeadlessPlan, EachNamedPresetEndsWithThatManyDisplays) {
    const auto none = nlohmann::json::array();
    EXPECT_EQ(plan({"--test-displays", "standard,,bogus,standard"}, none),
              (Steps{"create standard test", "unknown bogus test", "create standard test"}));

    const nlohmann::json one_test = {display("test", 1920, 1080), display("virtual", 1920, 1080)};
    EXPECT_EQ(plan({"--test-displays", "standard,standard"}, one_test),
              (Steps{"create standard test"}));
    const nlohmann::json two_tests = {display("test", 1920, 1080), display("test", 1920, 1080)};
    EXPECT_TRUE(plan({"--test-displays", "standard,standard"}, two_tests).empty());
    // Pieces are not trimmed.
    EXPECT_EQ(plan({"--test-displays", " standard"}, none), (Steps{"unknown  standard test"}));
}

TEST(HeadlessPlan, TestThenVirtualThenMirrorEachCountedSeparately) {
    const nlohmann::json displays = {display("test", 2560, 1600)};
    EXPECT_EQ(plan({"--virtual-displays", "tall", "--test-displays", "tall,tall"}, displays),
              (Steps{"create tall test", "create tall virtual"}));
    EXPECT_TRUE(plan({"--test-displays"}, displays).empty());

    EXPECT_EQ(plan({"--mirror"}, nlohmann::json::array()), (Steps{"mirror  existing"}));
    EXPECT_TRUE(plan({"--mirror"}, nlohmann::json{display("existing", 1920, 1080)}).empty());
}

} // namespace
} // namespace nolt
