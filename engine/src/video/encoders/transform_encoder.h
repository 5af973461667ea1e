#pragma once
// The encoder over a platform encoder transform (a Media Foundation transform on Windows,
// libavcodec on Linux): candidate enumeration, set-up of one transform for low-latency
// streaming, and the encoder that feeds it NV12 pictures and collects Annex B access units,
// driving synchronous transforms directly and asynchronous ones through their event queue.

#include "platform/clock.h"
#include "platform/encoder_transform.h"
#include "video/codec.h"
#include "video/encoders/video_encoder.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace nolt {

enum class EncoderMode : std::uint8_t {
    any = 0, // hardware first, then software
    hardware_only = 1,
    software_only = 2,
};

// One entry of an encoder enumeration.
struct EncoderCandidate {
    // The friendly name; "unknown encoder" when it cannot be read, empty when it is not
    // valid UTF-16.
    std::string name;
    std::unique_ptr<TransformActivate> activate;
    bool hardware = false;
    // Give the transform a device manager (only used while creating an encoder).
    bool use_device_manager = false;
};

// The registered encoder transforms for a codec, hardware or software, in the system's order.
std::vector<EncoderCandidate> list_encoder_activates(EncoderTransformSystem& system, Codec codec,
                                                     bool hardware);

// What an encoder is made for.
struct EncoderSettings {
    Codec codec = Codec::h264;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t max_fps = 0;
    std::uint64_t bitrate_kbps = 0;
};

class MfEncoder final : public VideoEncoder {
  public:
    // The parts of a transform that passed set-up (see create_mf_encoder).
    struct Parts {
        std::string name;
        std::unique_ptr<EncoderTransform> transform;
        bool asynchronous = false;
        std::shared_ptr<DeviceManager> device_manager;
    };

    MfEncoder(Parts parts, const EncoderSettings& settings, Clock& clock);
    ~MfEncoder() override;
    MfEncoder(const MfEncoder&) = delete;
    MfEncoder& operator=(const MfEncoder&) = delete;

    std::expected<std::vector<EncodedChunk>, std::string>
    encode(const VideoFrame& frame, std::uint64_t pts_us, bool force_keyframe) override;
    // A transform that reads input in place is lent the picture instead of a copy of it.
    std::expected<std::vector<EncodedChunk>, std::string>
    encode_shared(const SharedFrame& frame, std::uint64_t pts_us, bool force_keyframe) override;
    void set_rate(std::uint64_t bitrate_kbps, std::uint64_t max_fps) override;
    std::string name() const override { return name_; }

    // Input requests of an asynchronous transform not yet served (for tests).
    std::uint32_t pending_input_requests() const { return need_input_; }

  private:
    // `lender`, when given, holds `frame` and the sample borrows its bytes.
    TransformResult<std::shared_ptr<const MediaSample>>
    input_sample(const VideoFrame& frame, const SharedFrame& lender, std::uint64_t pts_us);
    std::expected<std::vector<EncodedChunk>, std::string> encode_picture(const VideoFrame& frame,
                                                                         const SharedFrame& lender,
                                                                         std::uint64_t pts_us,
                                                                         bool force_keyframe);
    TransformResult<void> encode_async(std::shared_ptr<const MediaSample> sample);
    TransformResult<void> encode_sync(std::shared_ptr<const MediaSample> sample);
    TransformResult<void> drain_output();
    TransformResult<bool> pump_encoder_events();
    TransformResult<bool> process_output();
    void collect_unit(std::vector<std::uint8_t> bytes, std::uint64_t pts_us);
    void read_output_info();
    void shutdown_mf_encoder();

    std::string name_;
    std::vector<std::uint8_t> sequence_header_;
    std::vector<EncodedChunk> output_;
    std::unique_ptr<EncoderTransform> transform_;
    CodecApi* codec_api_ = nullptr;         // owned by transform_
    MediaEventGenerator* events_ = nullptr; // owned by transform_; only when asynchronous
    std::uint64_t width_ = 0;
    std::uint64_t height_ = 0;
    std::uint64_t max_fps_ = 0;
    std::uint64_t bitrate_kbps_ = 0;
    std::shared_ptr<DeviceManager> device_manager_;
    std::uint32_t need_input_ = 0;
    std::uint32_t output_buffer_size_ = 0;
    Codec codec_ = Codec::h264;
    bool provides_samples_ = false;
    Clock& clock_;
    // The last input sample, reused once the transform has let go of it.
    std::shared_ptr<MediaSample> spare_sample_;
};

// Creates and sets up the first candidate transform that accepts the settings, or the error
// text of the last one that refused (or of there being none).
std::expected<std::unique_ptr<MfEncoder>, std::string>
create_mf_encoder(EncoderTransformSystem& system, Clock& clock, const EncoderSettings& settings,
                  EncoderMode mode);

} // namespace nolt
