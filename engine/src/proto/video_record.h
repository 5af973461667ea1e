#pragma once
// The payload of a video record: a 25-byte big-endian header and one encoded access unit.

#include "crypto/bytes.h"

#include <cstdint>

namespace nolt::proto {

inline constexpr std::size_t video_record_header_size = 25;

// The header alone, for a record whose unit is sealed after it without being copied in.
crypto::Bytes video_record_header(std::uint32_t stream_id, std::uint8_t flags, std::uint64_t pts_us,
                                  std::uint64_t capture_us, std::uint32_t frame_no);

// Fields in table order; flags: bit 0 key frame, bit 1 parameter sets, bit 2 repeat.
crypto::Bytes build_video_record(std::uint32_t stream_id, std::uint8_t flags, std::uint64_t pts_us,
                                 std::uint64_t capture_us, std::uint32_t frame_no,
                                 crypto::ByteView data);

} // namespace nolt::proto
