#include "core/presets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nolt {
namespace {

TEST(Presets, TableInListingOrder) {
    std::vector<std::string> keys;
    for (const DisplayPreset& preset : display_presets())
        keys.emplace_back(preset.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"standard", "tall", "ultrawide-lite", "ultrawide",
                                              "super-ultrawide"}));
}

TEST(Presets, FindIsExactAndCaseSensitive) {
    const DisplayPreset* standard = find_preset("standard");
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(standard->name, "Standard");
    EXPECT_EQ(standard->aspect, "16:9");
    EXPECT_EQ(standard->tier, "mvp");
    EXPECT_EQ(standard->width, 1920);
    EXPECT_EQ(standard->height, 1080);

    for (const char* missing : {"Standard", " standard", "standard ", "", "standar"}) {
        EXPECT_EQ(find_preset(missing), nullptr) << '"' << missing << '"';
    }
}

TEST(Profiles, TableAndSlots) {
    std::vector<std::string> keys;
    for (const DisplayProfile& profile : display_profiles())
        keys.emplace_back(profile.key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"triple-standard", "wide-developer", "single-ultrawide",
                                        "super-ultrawide", "five-displays", "eight-displays"}));

    const DisplayProfile* wide = find_profile("wide-developer");
    ASSERT_NE(wide, nullptr);
    ASSERT_EQ(wide->slots.size(), 3u);
    EXPECT_EQ(wide->slots[0].slot, "center");
    EXPECT_EQ(wide->slots[0].preset, "ultrawide");
    EXPECT_EQ(wide->slots[2].slot, "right");

    const DisplayProfile* eight = find_profile("eight-displays");
    ASSERT_NE(eight, nullptr);
    EXPECT_EQ(eight->tier, "lab");
    ASSERT_EQ(eight->slots.size(), 8u);
    EXPECT_EQ(eight->slots.back().slot, "top-right");

    // Every slot names an existing preset.
    for (const DisplayProfile& profile : display_profiles()) {
        for (const ProfileSlot& slot : profile.slots) {
            EXPECT_NE(find_preset(slot.preset), nullptr) << profile.key << " " << slot.slot;
        }
    }
    EXPECT_EQ(find_profile("Triple-Standard"), nullptr);
}

TEST(Profiles, SameKeyInBothTablesIsSeparate) {
    const DisplayProfile* profile = find_profile("super-ultrawide");
    ASSERT_NE(profile, nullptr);
    ASSERT_EQ(profile->slots.size(), 1u);
    EXPECT_EQ(profile->slots[0].slot, "center");
    EXPECT_EQ(profile->slots[0].preset, "super-ultrawide");

    const DisplayPreset* preset = find_preset("super-ultrawide");
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->width, 5120);
    EXPECT_EQ(preset->height, 1440);
}

TEST(AspectLabel, Table) {
    struct Case {
        std::int64_t width;
        std::int64_t height;
        const char* label;
    };
    const Case cases[] = {
        // The preset sizes give their own text.
        {1920, 1080, "16:9"},
        {2560, 1600, "16:10"},
        {2560, 1080, "21:9"},
        {3440, 1440, "21:9"},
        {5120, 1440, "32:9"},
        // Nearest candidate within 0.08.
        {2560, 1440, "16:9"},
        {1920, 1200, "16:10"},
        {3840, 1600, "21:9"},
        {2880, 1920, "3:2"},
        {1600, 1200, "4:3"},
        {3840, 1080, "32:9"},
        // 1.55 lies exactly between 1.6 and 1.5: the earlier candidate stays.
        {1860, 1200, "16:10"},
        // Too far from every candidate: the ratio with two decimals.
        {1280, 1024, "1.25:1"},
        {1024, 1024, "1.00:1"},
        {720, 1280, "0.56:1"},
        {1900, 1000, "1.90:1"},
        // Exact halves round to the even digit.
        {1800, 1600, "1.12:1"},
        {1000, 1600, "0.62:1"},
        {1400, 1600, "0.88:1"},
        // Degenerate sizes.
        {0, 1080, "0.00:1"},
        {1920, 0, "0.00:1"},
        {-1920, 1080, "0.00:1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(aspect_label(c.width, c.height), c.label) << c.width << "x" << c.height;
    }
}

} // namespace
} // namespace nolt
