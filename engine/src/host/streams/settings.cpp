/*
 * Settles frame rates and bit rates and counts pixel rates with plain arithmetic on the values
 * passed in. Signed inputs from requests go through positive, so negative values act as 0 before
 * clamping. Both frame-rate functions return at least 1.
 */
#include "host/streams/settings.h"

#include <algorithm>
#include <cmath>

namespace nolt {

namespace {

constexpr double reference_kbps = 20000.0;   // 1920 x 1080 at 60 fps, H.264
constexpr double reference_area = 2073600.0; // 1920 x 1080
constexpr double reference_fps = 60.0;
constexpr double hevc_factor = 0.6; // HEVC needs less for the same picture
constexpr double min_default_kbps = 1500.0;
constexpr double max_default_kbps = 80000.0;

// Zero and negative values map to 0, so a later clamp lifts them to its lower bound.
std::uint64_t positive(std::int64_t value) {
    return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

} // namespace

std::uint64_t settle_stream_fps(std::optional<std::int64_t> requested, std::int64_t refresh_fps) {
    const std::uint64_t refresh = std::max<std::uint64_t>(positive(refresh_fps), 1);
    const std::uint64_t wanted = requested ? positive(*requested) : refresh;
    // For example, requested 120 with refresh 60 gives 60, and requested 0 or -5 gives 1. A
    // refresh of 0 or below counts as 1.
    return std::clamp<std::uint64_t>(wanted, 1, refresh);
}

std::uint64_t default_bitrate_kbps(std::int64_t width, std::int64_t height, std::uint64_t fps,
                                   Codec codec) {
    const double area =
        static_cast<double>(positive(width)) * static_cast<double>(positive(height));
    const double rate = static_cast<double>(std::max<std::uint64_t>(fps, 1));
    // For example, 3840 x 2160 at 30 fps H.264 gives 20000 * 4 * sqrt(0.5) = 56568 kbit/s, or
    // 33941 for HEVC. 1280 x 720 at 60 gives 8888.
    double kbps = reference_kbps * (area / reference_area) * std::sqrt(rate / reference_fps);
    if (codec == Codec::hevc)
        kbps *= hevc_factor;
    return static_cast<std::uint64_t>(std::clamp(kbps, min_default_kbps, max_default_kbps));
}

std::uint64_t clamp_stream_bitrate(std::int64_t requested) {
    return std::clamp<std::uint64_t>(positive(requested), min_stream_bitrate_kbps,
                                     max_stream_bitrate_kbps);
}

std::uint64_t settle_stream_bitrate(std::optional<std::int64_t> requested, std::int64_t width,
                                    std::int64_t height, std::uint64_t fps, Codec codec) {
    if (requested)
        return clamp_stream_bitrate(*requested);
    // The default is already within 1500 .. 80000, so this outer clamp leaves it unchanged.
    return std::clamp(default_bitrate_kbps(width, height, fps, codec), min_stream_bitrate_kbps,
                      max_stream_bitrate_kbps);
}

std::uint64_t clamp_stream_fps(std::int64_t requested, std::uint64_t refresh_limit) {
    // A refresh_limit of 0 still allows 1 fps.
    return std::clamp<std::uint64_t>(positive(requested), 1,
                                     std::max<std::uint64_t>(refresh_limit, 1));
}

std::uint64_t stream_pixel_rate(const StreamHandle& handle) {
    return scaled_size(handle.width, handle.scale) * scaled_size(handle.height, handle.scale) *
           budget_fps;
}

std::uint64_t display_pixel_rate(std::int64_t width, std::int64_t height) {
    return positive(width) * positive(height) * budget_fps;
}

bool fits_pixel_budget(std::uint64_t in_use, std::uint64_t wanted,
                       std::optional<std::int64_t> max_pixel_rate) {
    if (!max_pixel_rate || *max_pixel_rate <= 0)
        return true;
    // For example, a budget of 41472000 admits two 1920 x 1080 streams at 20736000 each, the
    // second exactly filling it.
    return in_use + wanted <= static_cast<std::uint64_t>(*max_pixel_rate);
}

} // namespace nolt
