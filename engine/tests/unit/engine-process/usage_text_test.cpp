#include "app/usage_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace nolt {
namespace {

std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

TEST(UsageText, EighteenLinesWithDescriptionsInOneColumn) {
    std::string_view text = usage_text();
    EXPECT_EQ(code_points(text), 789u);
    ASSERT_TRUE(text.ends_with("。\n"));
    std::vector<std::string> lines;
    std::istringstream stream{std::string(text)};
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 18u);
    EXPECT_EQ(lines[0], "nolt-engine — Kivo 配信エンジン（Windows）");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[16], "");

    int described = 0;
    for (const auto& line : lines) {
        auto gap = line.find("  ", 2);
        if (gap == std::string::npos || !line.contains("--") || line.contains(" / "))
            continue;
        auto description = line.find_first_not_of(' ', gap);
        EXPECT_EQ(description, 27u) << line;
        ++described;
    }
    EXPECT_EQ(described, 12);
}

} // namespace
} // namespace nolt
