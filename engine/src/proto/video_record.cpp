#include "proto/video_record.h"

#include "proto/byte_order.h"

#include <algorithm>

namespace nolt::proto {

crypto::Bytes video_record_header(std::uint32_t stream_id, std::uint8_t flags, std::uint64_t pts_us,
                                  std::uint64_t capture_us, std::uint32_t frame_no) {
    crypto::Bytes header(video_record_header_size);
    std::uint8_t* out = header.data();
    put_be32(out, stream_id);
    out[4] = flags;
    put_be64(out + 5, pts_us);
    put_be64(out + 13, capture_us);
    put_be32(out + 21, frame_no);
    return header;
}

crypto::Bytes build_video_record(std::uint32_t stream_id, std::uint8_t flags, std::uint64_t pts_us,
                                 std::uint64_t capture_us, std::uint32_t frame_no,
                                 crypto::ByteView data) {
    crypto::Bytes record = video_record_header(stream_id, flags, pts_us, capture_us, frame_no);
    record.insert(record.end(), data.begin(), data.end());
    return record;
}

} // namespace nolt::proto
