#pragma once
// The fixed display sizes (presets) and display sets (profiles) the engine offers, and the
// short aspect text shown for any display size.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nolt {

struct DisplayPreset {
    std::string_view key;
    std::string_view name;
    std::string_view aspect;
    std::string_view tier;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

struct ProfileSlot {
    std::string_view preset; // key of a DisplayPreset
    std::string_view slot;   // becomes the created display's layoutSlot
};

struct DisplayProfile {
    std::string_view key;
    std::string_view name;
    std::string_view tier;
    std::span<const ProfileSlot> slots; // creation order
};

// Both tables in their listing order; the rows live for the whole program.
std::span<const DisplayPreset> display_presets();
std::span<const DisplayProfile> display_profiles();

// Exact, case-sensitive match of the whole key; nullptr when there is none.
const DisplayPreset* find_preset(std::string_view key);
const DisplayProfile* find_profile(std::string_view key);

// The nominal aspect of a size: a preset's own text, the nearest common aspect, or the ratio
// written as "{:.2f}:1". A size with a side of zero or less gives "0.00:1".
std::string aspect_label(std::int64_t width, std::int64_t height);

} // namespace nolt
