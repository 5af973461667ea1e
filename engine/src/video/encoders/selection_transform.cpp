/*
 * Picks the encoder for a stream. NOLT_ENCODER=pcm yields the injected I_PCM maker's encoder, for
 * H.264 only. Otherwise a transform encoder is created, and its hardware or software mode comes
 * from the override or the stream's fallback flag. The overload without a context builds one at
 * each call from the environment, the system transforms and the clock, and encoder_factory wraps
 * that overload. The same transform enumeration also answers the codec probe.
 */
#include "video/encoders/selection_transform.h"

#include "core/json/utf8.h"
#include "video/encoders/pcm_encoder.h"
#include "video/encoders/transform_encoder.h"

#include <fmt/format.h>

#include <cstdlib>

namespace nolt {

namespace {

// Lower-cases ASCII letters and keeps every other character. Full Unicode lower-casing would
// also map a few non-ASCII letters (the Kelvin sign to "k", for example), but none of them to
// a letter of "hardware", "software" or "pcm", so the comparisons come out the same.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Any other override leaves the choice to the fallback flag: software only after a fallback,
// otherwise any transform. That covers "pcm", which choose_encoder handles before calling this,
// and unknown words.
EncoderMode mode_for(const std::optional<std::string>& override_value, bool software_fallback) {
    if (override_value == "hardware")
        return EncoderMode::hardware_only;
    if (override_value == "software")
        return EncoderMode::software_only;
    return software_fallback ? EncoderMode::software_only : EncoderMode::any;
}

} // namespace

std::optional<std::string> encoder_override() {
    const char* value = std::getenv("NOLT_ENCODER");
    // A value that is not valid UTF-8 is treated like an unset variable.
    if (value == nullptr || !json::is_valid_utf8(value))
        return std::nullopt;
    return lowered(value);
}

std::expected<std::unique_ptr<VideoEncoder>, HostError>
choose_encoder(const EncoderChoiceContext& context, Codec codec, std::uint64_t width,
               std::uint64_t height, std::uint64_t max_fps, std::uint64_t bitrate_kbps,
               bool software_fallback) {
    if (context.override_value == "pcm") {
        if (codec == Codec::hevc) {
            return std::unexpected(HostError::unsupported("NOLT_ENCODER=pcm supports h264 only"));
        }
        // An empty maker and a maker that returns null both end in the internal error below.
        auto encoder = context.make_pcm ? context.make_pcm(width, height, max_fps) : nullptr;
        if (encoder == nullptr) {
            return std::unexpected(HostError::internal("the test encoder is not available"));
        }
        return encoder;
    }
    const EncoderSettings settings{codec, width, height, max_fps, bitrate_kbps};
    auto created = create_mf_encoder(context.transforms, context.clock, settings,
                                     mode_for(context.override_value, software_fallback));
    // The error text is either the last rejected candidate's reason or the note that none is
    // registered, prefixed with the codec name.
    if (!created) {
        return std::unexpected(HostError::unsupported(
            fmt::format("no usable {} encoder: {}", codec_name(codec), created.error())));
    }
    return std::unique_ptr<VideoEncoder>(std::move(*created));
}

std::expected<std::unique_ptr<VideoEncoder>, HostError>
choose_encoder(Codec codec, std::uint64_t width, std::uint64_t height, std::uint64_t max_fps,
               std::uint64_t bitrate_kbps, bool software_fallback) {
    const EncoderChoiceContext context{encoder_override(), system_encoder_transforms(),
                                       system_clock(), make_pcm_encoder};
    return choose_encoder(context, codec, width, height, max_fps, bitrate_kbps, software_fallback);
}

EncoderFactory encoder_factory() {
    return [](Codec codec, std::uint64_t width, std::uint64_t height, std::uint64_t max_fps,
              std::uint64_t bitrate_kbps, bool software_fallback) {
        return choose_encoder(codec, width, height, max_fps, bitrate_kbps, software_fallback);
    };
}

bool list_encoders(EncoderTransformSystem& system, Codec codec) {
    // Hardware transforms are enumerated first; the software enumeration runs only when none is
    // found.
    if (!list_encoder_activates(system, codec, true).empty())
        return true;
    return !list_encoder_activates(system, codec, false).empty();
}

bool TransformEncoderProbe::has_encoder(std::string_view codec) {
    if (codec == "h264")
        return list_encoders(system_, Codec::h264);
    if (codec == "hevc")
        return list_encoders(system_, Codec::hevc);
    return false;
}

std::vector<Codec> available_codecs() {
    std::vector<Codec> codecs;
    // Names other than h264 and hevc are skipped, so the result keeps the probe's order of the
    // known codecs.
    for (const auto& name : probe_codecs()) {
        if (name == "h264")
            codecs.push_back(Codec::h264);
        if (name == "hevc")
            codecs.push_back(Codec::hevc);
    }
    return codecs;
}

} // namespace nolt
