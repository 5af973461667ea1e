#pragma once
// An H.264 writer that needs no codec: key pictures carry every macroblock uncompressed
// (I_PCM) and the pictures in between skip every macroblock, repeating the key picture.
// Large, but exact and decodable by any H.264 decoder: the engine's test encoder.

#include "video/byte_buffer.h"
#include "video/encoders/video_encoder.h"

#include <cstdint>
#include <memory>

namespace nolt {

class PcmEncoder final : public VideoEncoder {
  public:
    // width and height even and at least 2 (as the stream thread uses them).
    PcmEncoder(std::uint64_t width, std::uint64_t height, std::uint64_t max_fps);

    std::expected<std::vector<EncodedChunk>, std::string>
    encode(const VideoFrame& frame, std::uint64_t pts_us, bool force_keyframe) override;
    void set_rate(std::uint64_t bitrate_kbps, std::uint64_t max_fps) override;
    std::string name() const override;

    // The access unit of the next picture, without the size check (for benchmarks and
    // tests that look at single units).
    ByteBuffer write_picture(const VideoFrame& frame, bool force_keyframe);

  private:
    bool next_is_idr(bool force_keyframe) const;
    void write_sps(ByteBuffer& out) const;
    void write_pps(ByteBuffer& out) const;
    void write_idr_slice(ByteBuffer& out, const VideoFrame& frame) const;
    void write_p_slice(ByteBuffer& out) const;

    std::uint64_t width_;
    std::uint64_t height_;
    std::uint64_t max_fps_;
    std::uint64_t p_frames_since_idr_ = 0;
    std::uint32_t frame_num_ = 0;
    std::uint32_t idr_pic_id_ = 0;
    bool idr_sent_ = false;
    std::uint64_t mb_width_;
    std::uint64_t mb_height_;
    BufferPool pool_;
};

inline constexpr const char* pcm_encoder_name = "pcm (uncompressed, for testing)";

// What encoder selection calls for NOLT_ENCODER=pcm with an H.264 stream (the bit rate does
// not matter to this writer).
std::unique_ptr<VideoEncoder> make_pcm_encoder(std::uint64_t width, std::uint64_t height,
                                               std::uint64_t max_fps);

} // namespace nolt
