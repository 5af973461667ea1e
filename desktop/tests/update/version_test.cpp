/*
 * Tests the semantic version parser, the normal text it gives back, the stripping of leading v
 * characters and the version ordering. Each test walks a table of inputs, asserting a parse
 * succeeded before dereferencing it, so a failed parse ends that test rather than crashing it.
 */
#include "version/semver.h"

#include <gtest/gtest.h>

namespace nolt::update {
namespace {

TEST(Version, ParsesTheNormalForm) {
    struct Case {
        const char* text;
        const char* normal;
    };
    // This last row and the refused 18446744073709551616.0.0 in the next test bracket the largest
    // major number the parser accepts.
    const Case cases[] = {
        {"0.2.0", "0.2.0"},
        {"1.0.0-rc.1", "1.0.0-rc.1"},
        {"1.0.0-alpha-1.x-y", "1.0.0-alpha-1.x-y"},
        {"0.2.0+hotfix", "0.2.0+hotfix"},
        {"1.2.3-beta.2+build.007", "1.2.3-beta.2+build.007"},
        {"18446744073709551615.0.0", "18446744073709551615.0.0"},
    };
    for (const auto& c : cases) {
        auto version = parse_version(c.text);
        ASSERT_TRUE(version) << c.text << ": " << version.error();
        EXPECT_EQ(version->text(), c.normal);
    }
}

TEST(Version, RefusesWhatIsNotSemanticVersioning) {
    // Leading zeros are refused in numeric parts, pre-release ones included ("1.2.3-01"), as are
    // surrounding spaces and a leading v.
    const char* cases[] = {
        "",       "1",         "1.2",     "1.2.",       "01.2.3",    "1.02.3",
        "1.2.3-", "1.2.3-01",  "1.2.3+",  "1.2.3-a..b", "1.2.3 ",    " 1.2.3",
        "v1.2.3", "1.2.3-a_b", "1.2.3.4", "1.2.-3",     "1.2.3+a+b", "18446744073709551616.0.0",
    };
    for (const char* text : cases)
        EXPECT_FALSE(parse_version(text)) << text;
    EXPECT_EQ(parse_version("1.2").error(),
              "unexpected end of input while parsing patch version number");
}

TEST(Version, StripsEveryLeadingV) {
    EXPECT_EQ(strip_leading_v("vv1.0.0"), "1.0.0");
    EXPECT_EQ(strip_leading_v("1.0.0"), "1.0.0");
    // Every leading v is removed, so a string of only v characters comes back empty.
    EXPECT_EQ(strip_leading_v("vvv"), "");
}

TEST(Version, OrderCountsPreReleaseAndBuild) {
    // Each row: a < b.
    const std::pair<const char*, const char*> ascending[] = {
        {"0.2.0", "0.3.0"},
        {"0.2.0", "0.2.1"},
        {"0.9.9", "1.0.0"},
        {"1.0.0-rc.1", "1.0.0"},
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-2", "1.0.0-10"},
        {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
        {"0.2.0", "0.2.0+hotfix"},
        {"1.0.0+1", "1.0.0+2"},
        {"1.0.0+2", "1.0.0+10"},
        {"1.0.0+9", "1.0.0+a"},
        {"1.0.0+a", "1.0.0+a.1"},
        {"0.2.0-beta", "0.2.0"},
        {"0.2.0-beta+zzz", "0.2.0"},
        {"2.0.0", "10.0.0"},
    };
    // Each pair is checked both ways, so a comparison that mixed up its argument order would fail.
    // Build metadata counts here ("0.2.0" < "0.2.0+hotfix"), numbers sort before letters (+9 <
    // +a), and twenty-digit numbers still compare by value.
    for (const auto& [low, high] : ascending) {
        auto a = parse_version(low);
        auto b = parse_version(high);
        ASSERT_TRUE(a && b) << low << " " << high;
        EXPECT_TRUE(compare_versions(*a, *b) < 0) << low << " < " << high;
        EXPECT_TRUE(compare_versions(*b, *a) > 0) << high << " > " << low;
    }
    // Identical build metadata compares equal.
    EXPECT_TRUE(compare_versions(*parse_version("1.0.0+a"), *parse_version("1.0.0+a")) == 0);
}

} // namespace
} // namespace nolt::update
