#include "core/presets.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace nolt {

namespace {

constexpr std::array<DisplayPreset, 5> presets{{
    {"standard", "Standard", "16:9", "mvp", 1920, 1080},
    {"tall", "Tall", "16:10", "optional", 2560, 1600},
    {"ultrawide-lite", "Ultrawide Lite", "21:9", "fallback", 2560, 1080},
    {"ultrawide", "Ultrawide", "21:9", "official", 3440, 1440},
    {"super-ultrawide", "Super Ultrawide", "32:9", "experimental", 5120, 1440},
}};

constexpr std::array<ProfileSlot, 3> triple_standard_slots{{
    {"standard", "center"},
    {"standard", "left"},
    {"standard", "right"},
}};
constexpr std::array<ProfileSlot, 3> wide_developer_slots{{
    {"ultrawide", "center"},
    {"standard", "left"},
    {"standard", "right"},
}};
constexpr std::array<ProfileSlot, 1> single_ultrawide_slots{{{"ultrawide", "center"}}};
constexpr std::array<ProfileSlot, 1> super_ultrawide_slots{{{"super-ultrawide", "center"}}};
constexpr std::array<ProfileSlot, 5> five_displays_slots{{
    {"standard", "center"},
    {"standard", "left"},
    {"standard", "right"},
    {"standard", "far-left"},
    {"standard", "far-right"},
}};
constexpr std::array<ProfileSlot, 8> eight_displays_slots{{
    {"standard", "center"},
    {"standard", "left"},
    {"standard", "right"},
    {"standard", "far-left"},
    {"standard", "far-right"},
    {"standard", "top-left"},
    {"standard", "top-center"},
    {"standard", "top-right"},
}};

constexpr std::array<DisplayProfile, 6> profiles{{
    {"triple-standard", "Triple Standard", "mvp", triple_standard_slots},
    {"wide-developer", "Wide Developer", "official", wide_developer_slots},
    {"single-ultrawide", "Single Ultrawide", "official", single_ultrawide_slots},
    {"super-ultrawide", "Super Ultrawide", "experimental", super_ultrawide_slots},
    {"five-displays", "Five Displays", "experimental", five_displays_slots},
    {"eight-displays", "Eight Displays", "lab", eight_displays_slots},
}};

struct AspectCandidate {
    double ratio;
    std::string_view text;
};

// Order matters: on equal distance the earlier candidate wins. 21:9 is matched at 2.37, the
// ratio of the common 3440x1440 panel, not at 21/9.
constexpr std::array<AspectCandidate, 6> aspect_candidates{{
    {16.0 / 9.0, "16:9"},
    {1.6, "16:10"},
    {4.0 / 3.0, "4:3"},
    {2.37, "21:9"},
    {32.0 / 9.0, "32:9"},
    {1.5, "3:2"},
}};

constexpr double aspect_tolerance = 0.08;

// Two decimals, an exact half rounded to the even digit: printf rounds the exact binary value
// in the current rounding mode, which is round-half-to-even by default.
std::string ratio_text(double ratio) {
    std::array<char, 64> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.2f:1", ratio);
    return buffer.data();
}

} // namespace

std::span<const DisplayPreset> display_presets() {
    return presets;
}
std::span<const DisplayProfile> display_profiles() {
    return profiles;
}

const DisplayPreset* find_preset(std::string_view key) {
    for (const DisplayPreset& preset : presets) {
        if (preset.key == key)
            return &preset;
    }
    return nullptr;
}

const DisplayProfile* find_profile(std::string_view key) {
    for (const DisplayProfile& profile : profiles) {
        if (profile.key == key)
            return &profile;
    }
    return nullptr;
}

std::string aspect_label(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0)
        return ratio_text(0.0);
    for (const DisplayPreset& preset : presets) {
        if (preset.width == width && preset.height == height)
            return std::string(preset.aspect);
    }
    const double ratio = static_cast<double>(width) / static_cast<double>(height);
    const AspectCandidate* best = &aspect_candidates.front();
    for (const AspectCandidate& candidate : aspect_candidates) {
        if (std::abs(candidate.ratio - ratio) < std::abs(best->ratio - ratio))
            best = &candidate;
    }
    if (std::abs(best->ratio - ratio) < aspect_tolerance)
        return std::string(best->text);
    return ratio_text(ratio);
}

} // namespace nolt
