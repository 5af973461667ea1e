#pragma once
// Which encoder a stream gets: the setting NOLT_ENCODER ("hardware", "software" or "pcm", any
// case) or, without it, a transform encoder (hardware first, software only once a stream has
// fallen back); and the probe behind the engine's list of available codecs.

#include "core/error.h"
#include "platform/clock.h"
#include "platform/encoder_transform.h"
#include "platform/os_facts.h"
#include "video/codec.h"
#include "video/encoders/video_encoder.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nolt {

// NOLT_ENCODER lower-cased; none when it is unset or not valid UTF-8.
std::optional<std::string> encoder_override();

// Makes the I_PCM test encoder (H.264 only) for width, height and frame-rate cap.
using PcmEncoderMaker = std::function<std::unique_ptr<VideoEncoder>(
    std::uint64_t width, std::uint64_t height, std::uint64_t max_fps)>;

// What choose_encoder works with besides its arguments.
struct EncoderChoiceContext {
    std::optional<std::string> override_value; // as encoder_override() gives it
    EncoderTransformSystem& transforms;
    Clock& clock;
    PcmEncoderMaker make_pcm;
};

std::expected<std::unique_ptr<VideoEncoder>, HostError>
choose_encoder(const EncoderChoiceContext& context, Codec codec, std::uint64_t width,
               std::uint64_t height, std::uint64_t max_fps, std::uint64_t bitrate_kbps,
               bool software_fallback);

// choose_encoder over the machine's transforms and clock and the I_PCM test encoder, reading
// NOLT_ENCODER at every call.
std::expected<std::unique_ptr<VideoEncoder>, HostError>
choose_encoder(Codec codec, std::uint64_t width, std::uint64_t height, std::uint64_t max_fps,
               std::uint64_t bitrate_kbps, bool software_fallback);

// The encoder factory the host shares with its streams (the choose_encoder above).
EncoderFactory encoder_factory();

// Whether any encoder transform is registered for the codec (hardware looked for first).
bool list_encoders(EncoderTransformSystem& system, Codec codec);

// The probe behind probe_codecs(): install it with set_encoder_probe at start-up.
class TransformEncoderProbe final : public EncoderProbe {
  public:
    explicit TransformEncoderProbe(EncoderTransformSystem& system) : system_(system) {}
    bool has_encoder(std::string_view codec) override;

  private:
    EncoderTransformSystem& system_;
};

// A copy of the process-wide codec list (probe_codecs), worked out on first need.
std::vector<Codec> available_codecs();

} // namespace nolt
