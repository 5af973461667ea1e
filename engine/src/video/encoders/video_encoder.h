#pragma once
// The encoder a stream feeds: a transform encoder or the I_PCM test writer.

#include "core/error.h"
#include "video/codec.h"
#include "video/encoders/encoded_chunk.h"
#include "video/video_frame.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace nolt {

// Used on one stream thread only.
class VideoEncoder {
  public:
    virtual ~VideoEncoder() = default;

    // Zero or more output units (an asynchronous encoder may deliver a picture's unit with a
    // later call), or an error text. A picture of another size than the encoder's fails
    // with "frame size changed".
    virtual std::expected<std::vector<EncodedChunk>, std::string>
    encode(const VideoFrame& frame, std::uint64_t pts_us, bool force_keyframe) = 0;

    // The same for a picture the caller shares: an encoder that can read it in place keeps a
    // reference instead of copying it.
    virtual std::expected<std::vector<EncodedChunk>, std::string>
    encode_shared(const SharedFrame& frame, std::uint64_t pts_us, bool force_keyframe) {
        return encode(*frame, pts_us, force_keyframe);
    }

    virtual void set_rate(std::uint64_t bitrate_kbps, std::uint64_t max_fps) = 0;

    // The display name shown in logs.
    virtual std::string name() const = 0;
};

// Shared by all stream threads; may run on several of them at once.
using EncoderFactory = std::function<std::expected<std::unique_ptr<VideoEncoder>, HostError>(
    Codec codec, std::uint64_t width, std::uint64_t height, std::uint64_t max_fps,
    std::uint64_t bitrate_kbps, bool software_fallback)>;

using SharedEncoderFactory = std::shared_ptr<const EncoderFactory>;

// The error text of an encode call that got a picture of another size.
inline constexpr const char* frame_size_changed_error = "frame size changed";

} // namespace nolt
