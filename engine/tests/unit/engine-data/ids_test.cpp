#include "core/ids.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

namespace nolt {
namespace {

TEST(HexText, LowerCaseInOrder) {
    EXPECT_EQ(hex_text({}), "");
    const std::array<std::uint8_t, 5> bytes{0x00, 0x0f, 0xa0, 0xff, 0x42};
    EXPECT_EQ(hex_text(bytes), "000fa0ff42");
}

TEST(NewUuid, FormatOfVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_uuid();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t pos = 0; pos < id.size(); ++pos) {
            const char c = id[pos];
            if (pos == 8 || pos == 13 || pos == 18 || pos == 23) {
                EXPECT_EQ(c, '-') << id;
            } else {
                EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
            }
        }
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(NewUuid, EveryVariableBitVaries) {
    // 122 bits are random: over many ids each free hex digit takes several values, so no
    // position is stuck (for example a byte never filled).
    std::array<std::set<char>, 36> digits;
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_uuid();
        for (std::size_t pos = 0; pos < id.size(); ++pos)
            digits[pos].insert(id[pos]);
    }
    for (std::size_t pos = 0; pos < digits.size(); ++pos) {
        if (pos == 8 || pos == 13 || pos == 18 || pos == 23 || pos == 14)
            continue;
        EXPECT_GE(digits[pos].size(), pos == 19 ? 4u : 8u) << "position " << pos;
    }
}

} // namespace
} // namespace nolt
