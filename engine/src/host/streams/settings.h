#pragma once
// The arithmetic that settles a stream's frame rate and bit rate and counts its share of a
// headset's pixel-rate budget. Pure functions, so the limits can be tested directly.

#include "video/codec.h"
#include "video/stream/handle.h"

#include <cstdint>
#include <optional>

namespace nolt {

// Bit rates a stream may be asked for, in kbit/s.
inline constexpr std::uint64_t min_stream_bitrate_kbps = 500;
inline constexpr std::uint64_t max_stream_bitrate_kbps = 150000;

// Every stream counts against the budget at this many pictures per second, whatever its
// real frame rate.
inline constexpr std::uint64_t budget_fps = 10;

// The requested frame rate, or the display's refresh rate, held within 1 .. refresh rate.
std::uint64_t settle_stream_fps(std::optional<std::int64_t> requested, std::int64_t refresh_fps);

// A bit rate for the picture size and frame rate when the headset names none: 20 Mbit/s for
// 1080p60 H.264, scaled by area and the square root of the frame rate, 0.6 of it for HEVC,
// held within 1500 .. 80000 kbit/s.
std::uint64_t default_bitrate_kbps(std::int64_t width, std::int64_t height, std::uint64_t fps,
                                   Codec codec);

// The requested bit rate or the default one, held within 500 .. 150000 kbit/s.
std::uint64_t settle_stream_bitrate(std::optional<std::int64_t> requested, std::int64_t width,
                                    std::int64_t height, std::uint64_t fps, Codec codec);

// A requested bit rate held within 500 .. 150000 kbit/s.
std::uint64_t clamp_stream_bitrate(std::int64_t requested);

// A requested frame-rate cap held within 1 .. refresh_limit.
std::uint64_t clamp_stream_fps(std::int64_t requested, std::uint64_t refresh_limit);

// The pixels per second a stream counts with: its current encode size at `budget_fps`.
std::uint64_t stream_pixel_rate(const StreamHandle& handle);

// The pixels per second a new stream of a display counts with: its full size at `budget_fps`.
std::uint64_t display_pixel_rate(std::int64_t width, std::int64_t height);

// Whether a new stream fits: no budget (absent or not above 0) always fits; a sum equal to
// the budget fits.
bool fits_pixel_budget(std::uint64_t in_use, std::uint64_t wanted,
                       std::optional<std::int64_t> max_pixel_rate);

} // namespace nolt
