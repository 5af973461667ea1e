#include "proto/video_record.h"

#include "proto/byte_order.h"

#include <algorithm>

namespace nolt::proto {

crypto::Bytes build_video_record(std::uint32_t stream_id, std::uint8_t flags, std::uint64_t pts_us,
                                 std::uint64_t capture_us, std::uint32_t frame_no,
                                 crypto::ByteView data) {
    crypto::Bytes record(video_record_header_size + data.size());
    std::uint8_t* out = record.data();
    put_be32(out, stream_id);
    out[4] = flags;
    put_be64(out + 5, pts_us);
    put_be64(out + 13, capture_us);
    put_be32(out + 21, frame_no);
    std::copy(data.begin(), data.end(), out + video_record_header_size);
    return record;
}

} // namespace nolt::proto
