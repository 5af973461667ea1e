/*
 * Drives an encoder transform. Candidates are enumerated in order of preference: hardware,
 * hardware with a device manager, then software, as the mode allows. Each is configured in turn
 * until one accepts the settings, and that one becomes an MfEncoder. Each encode wraps the NV12
 * picture in a reused sample and feeds it either directly or, for an asynchronous transform,
 * through its event queue. Produced units collect in output_, which the call returns and empties.
 * Key units without parameter sets get the output type's sequence header put in front.
 */
#include "video/encoders/transform_encoder.h"

#include "core/json/utf8.h"
#include "core/log.h"
#include "video/encoders/nal_units.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace nolt {

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t profile_h264_high = 100;
constexpr std::uint32_t profile_hevc_main = 1;
// At 60 fps this is one key picture every 600 s unless one is forced.
constexpr std::uint32_t gop_size = 36000;
constexpr std::uint32_t rate_control_cbr = 0;
// Sample times and durations are in 100 ns units: a microsecond pts is multiplied by 10 and an
// output time divided by 10.
constexpr std::int64_t hundred_ns_per_second = 10'000'000;
// Output attempts per process_output call; only a change of output stream type uses one, and
// running out reports no output.
constexpr int max_output_tries = 3;
// output_wait bounds the wait for the unit of the picture just given, input_request_wait bounds
// the wait for the transform to ask for input, and poll_interval is the sleep after an event check
// that found nothing.
constexpr auto output_wait = 50ms;
constexpr auto input_request_wait = 1s;
constexpr auto poll_interval = 1ms;

std::unexpected<TransformError> fail(std::uint32_t code, std::string message) {
    return std::unexpected(TransformError{code, std::move(message)});
}

// UTF-16 to UTF-8; empty when the text holds an unpaired surrogate.
std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t unit = text[i];
        std::uint32_t code_point = unit;
        // A high surrogate must be followed by a low one. The pair combines as 0x10000 + (high -
        // 0xD800) * 1024 + (low - 0xDC00): D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= text.size())
                return {};
            std::uint32_t low = text[i + 1];
            if (low < 0xDC00 || low > 0xDFFF)
                return {};
            code_point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return {};
        }
        json::append_utf8(out, code_point);
    }
    return out;
}

MediaSubtype output_subtype(Codec codec) {
    return codec == Codec::hevc ? MediaSubtype::hevc : MediaSubtype::h264;
}

// "1C0608E9-370C-4710-8A58-CB6181C42423"
std::string guid_text(const Guid& guid) {
    const auto& d = guid.data4;
    return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                       guid.data1, guid.data2, guid.data3, d[0], d[1], d[2], d[3], d[4], d[5], d[6],
                       d[7]);
}

// Sets one codec property; a refusal is only worth a debug line.
void set_codec_property(CodecApi& codec_api, CodecProperty property, const CodecValue& value) {
    // A refusal does not stop setup; the candidate is still tried with the remaining properties
    // and types.
    auto set = codec_api.set_value(property, value);
    if (!set && verbose_logging()) {
        log_debug("codec property {} was not accepted: {}",
                  guid_text(codec_property_guid(property)), transform_error_text(set.error()));
    }
}

void set_codec_properties(CodecApi& codec_api, Codec codec, std::uint32_t bps) {
    set_codec_property(codec_api, CodecProperty::rate_control_mode, VariantUi4{rate_control_cbr});
    // bps is bits per second, converted from kilobits by set_up_candidate and set_rate.
    set_codec_property(codec_api, CodecProperty::mean_bit_rate, VariantUi4{bps});
    set_codec_property(codec_api, CodecProperty::low_latency_mode, VariantBool{true});
    set_codec_property(codec_api, CodecProperty::b_picture_count, VariantUi4{0});
    set_codec_property(codec_api, CodecProperty::gop_size, VariantUi4{gop_size});
    if (codec == Codec::h264) {
        set_codec_property(codec_api, CodecProperty::h264_cabac_enable, VariantBool{true});
    }
}

// The attributes that input and output types share.
void set_common_video_type(MediaType& type, const EncoderSettings& settings) {
    type.set(MediaAttribute::major_type, std::uint32_t{0});
    // Size and rate are packed as two-part ratios: width over height, and max_fps over 1.
    type.set(MediaAttribute::frame_size, pack_ratio(settings.width, settings.height));
    type.set(MediaAttribute::frame_rate, pack_ratio(settings.max_fps, 1));
    type.set(MediaAttribute::pixel_aspect_ratio, pack_ratio(1, 1));
    type.set(MediaAttribute::interlace_mode, std::uint32_t{2});    // progressive
    type.set(MediaAttribute::video_primaries, std::uint32_t{2});   // BT.709
    type.set(MediaAttribute::transfer_function, std::uint32_t{5}); // BT.709
    type.set(MediaAttribute::yuv_matrix, std::uint32_t{1});        // BT.709
    type.set(MediaAttribute::nominal_range, std::uint32_t{2});     // 16-235
}

MediaType output_type(const EncoderSettings& settings, std::uint32_t bps) {
    MediaType type;
    set_common_video_type(type, settings);
    type.set(MediaAttribute::subtype, output_subtype(settings.codec));
    type.set(MediaAttribute::avg_bitrate, bps);
    type.set(MediaAttribute::mpeg2_profile,
             settings.codec == Codec::h264 ? profile_h264_high : profile_hevc_main);
    return type;
}

MediaType input_type(const EncoderSettings& settings) {
    MediaType type;
    set_common_video_type(type, settings);
    // Only NV12 input is offered, matching the frame.nv12 bytes that input_sample copies or lends.
    type.set(MediaAttribute::subtype, MediaSubtype::nv12);
    return type;
}

// Steps 5 to 12 of setting up one candidate: the transform, ready to stream.
TransformResult<MfEncoder::Parts> set_up_candidate(EncoderTransformSystem& system,
                                                   EncoderCandidate& candidate,
                                                   const EncoderSettings& settings) {
    auto activated = candidate.activate->activate();
    if (!activated)
        return std::unexpected(activated.error());
    // An activation that succeeds but yields no object is reported as a pointer error, which
    // rejects this candidate.
    if (*activated == nullptr)
        return fail(hresult::e_pointer, "");
    MfEncoder::Parts parts;
    parts.transform = std::move(*activated);
    EncoderTransform& transform = *parts.transform;

    // A transform without attributes is treated as synchronous and gets no low-latency hint.
    if (TransformAttributes* attributes = transform.attributes()) {
        auto async = attributes->get_uint32(TransformAttribute::transform_async);
        parts.asynchronous = async && *async != 0;
        if (parts.asynchronous) {
            // An asynchronous transform must be unlocked before use, and a failure here rejects
            // the candidate. The low-latency hint below may fail without effect.
            auto unlocked = attributes->set_uint32(TransformAttribute::transform_async_unlock, 1);
            if (!unlocked)
                return std::unexpected(unlocked.error());
        }
        (void)attributes->set_uint32(TransformAttribute::low_latency, 1);
    }

    // Only the second hardware pass of candidates_for sets use_device_manager. The manager moves
    // into parts, so the encoder holds it until shutdown.
    if (candidate.use_device_manager) {
        auto manager = system.create_device_manager();
        if (!manager)
            return std::unexpected(manager.error());
        if (*manager == nullptr)
            return fail(hresult::mf_e_unexpected, "");
        auto handed = transform.process_message(TransformMessage::set_d3d_manager, *manager);
        if (!handed)
            return std::unexpected(handed.error());
        parts.device_manager = std::move(*manager);
    }

    // 8000 kbps becomes 8,000,000 bps, which is used for both the codec property and the output
    // type's average bit rate.
    const auto bps = static_cast<std::uint32_t>(settings.bitrate_kbps * 1000);
    if (CodecApi* codec_api = transform.codec_api()) {
        set_codec_properties(*codec_api, settings.codec, bps);
    }
    // Any media type the transform refuses rejects the whole candidate.
    if (auto set = transform.set_output_type(0, output_type(settings, bps), 0); !set) {
        return std::unexpected(set.error());
    }
    if (auto set = transform.set_input_type(0, input_type(settings), 0); !set) {
        return std::unexpected(set.error());
    }
    // An asynchronous transform is driven only through its event generator, which encode_async
    // pumps, so a transform without one is rejected.
    if (parts.asynchronous && transform.event_generator() == nullptr) {
        return fail(hresult::e_nointerface, "No such interface supported");
    }
    // Streaming is announced only after both types are set.
    for (auto message :
         {TransformMessage::notify_begin_streaming, TransformMessage::notify_start_of_stream}) {
        if (auto sent = transform.process_message(message); !sent) {
            return std::unexpected(sent.error());
        }
    }
    return parts;
}

std::vector<EncoderCandidate> candidates_for(EncoderTransformSystem& system, Codec codec,
                                             EncoderMode mode) {
    std::vector<EncoderCandidate> candidates;
    auto append = [&](bool hardware, bool use_device_manager) {
        for (auto& candidate : list_encoder_activates(system, codec, hardware)) {
            candidate.use_device_manager = use_device_manager;
            candidates.push_back(std::move(candidate));
        }
    };
    // Order decides preference: hardware without a device manager, then the same hardware list
    // again with one, then software. create_mf_encoder takes the first that sets up.
    if (mode != EncoderMode::software_only) {
        append(true, false);
        append(true, true);
    }
    if (mode != EncoderMode::hardware_only)
        append(false, false);
    return candidates;
}

} // namespace

std::vector<EncoderCandidate> list_encoder_activates(EncoderTransformSystem& system, Codec codec,
                                                     bool hardware) {
    // The hardware pass asks for hardware transforms and the software pass for synchronous ones,
    // both sorted and filtered by the enumeration.
    const std::uint32_t flags = transform_enum::sortandfilter |
                                (hardware ? transform_enum::hardware : transform_enum::syncmft);
    auto found =
        system.enum_transforms(TransformCategory::video_encoder, flags, output_subtype(codec));
    std::vector<EncoderCandidate> candidates;
    // A failed enumeration yields no candidates, the same as none registered.
    if (!found)
        return candidates;
    for (auto& activate : *found) {
        if (activate == nullptr)
            continue;
        auto name = activate->friendly_name();
        // A missing name becomes "unknown encoder"; a name with an unpaired surrogate becomes an
        // empty string.
        candidates.push_back(
            EncoderCandidate{name ? utf16_to_utf8(*name) : std::string("unknown encoder"),
                             std::move(activate), hardware, false});
    }
    return candidates;
}

std::expected<std::unique_ptr<MfEncoder>, std::string>
create_mf_encoder(EncoderTransformSystem& system, Clock& clock, const EncoderSettings& settings,
                  EncoderMode mode) {
    auto candidates = candidates_for(system, settings.codec, mode);
    if (candidates.empty()) {
        return std::unexpected(
            fmt::format("no {} encoder MFT is registered", codec_name(settings.codec)));
    }
    // Only the last rejection's text reaches the caller; each earlier one goes to the debug log.
    std::string last_error;
    for (auto& candidate : candidates) {
        auto parts = set_up_candidate(system, candidate, settings);
        if (!parts) {
            const std::string error = transform_error_text(parts.error());
            log_debug("encoder {} (d3d manager: {}) rejected: {}", candidate.name,
                      candidate.use_device_manager, error);
            last_error = fmt::format("{}: {}", candidate.name, error);
            // A rejected candidate is shut down and released before the next is tried.
            candidate.activate->shutdown_object();
            candidate.activate.reset();
            continue;
        }
        parts->name =
            fmt::format("{} [{}]", candidate.name, candidate.hardware ? "hardware" : "software");
        // The activation object is released once the transform has been taken from it; the
        // transform itself moves into the encoder.
        candidate.activate.reset();
        auto encoder = std::make_unique<MfEncoder>(std::move(*parts), settings, clock);
        log_info(fmt::format("encoder: {} ({}) {}x{}@{} {} kbps", encoder->name(),
                             codec_name(settings.codec), settings.width, settings.height,
                             settings.max_fps, settings.bitrate_kbps));
        return encoder;
    }
    return std::unexpected(last_error);
}

// events_ is taken only for asynchronous transforms, and encode_picture chooses the asynchronous
// path by its presence.
MfEncoder::MfEncoder(Parts parts, const EncoderSettings& settings, Clock& clock)
    : name_(std::move(parts.name)), transform_(std::move(parts.transform)),
      codec_api_(transform_->codec_api()),
      events_(parts.asynchronous ? transform_->event_generator() : nullptr), width_(settings.width),
      height_(settings.height), max_fps_(settings.max_fps), bitrate_kbps_(settings.bitrate_kbps),
      device_manager_(std::move(parts.device_manager)), codec_(settings.codec), clock_(clock) {
    // Reads the buffer needs and any sequence header for the output type that set_up_candidate
    // set.
    read_output_info();
}

MfEncoder::~MfEncoder() {
    shutdown_mf_encoder();
}

void MfEncoder::shutdown_mf_encoder() {
    // A second call returns here because the first one cleared transform_.
    if (transform_ == nullptr)
        return;
    (void)transform_->process_message(TransformMessage::notify_end_of_stream);
    (void)transform_->process_message(TransformMessage::command_flush);
    (void)transform_->shutdown();
    // The pointers obtained from the transform are cleared along with it.
    codec_api_ = nullptr;
    events_ = nullptr;
    transform_.reset();
    spare_sample_.reset();
    device_manager_.reset();
}

void MfEncoder::read_output_info() {
    if (auto info = transform_->get_output_stream_info(0)) {
        // When the transform supplies its own samples, process_output hands it an empty buffer;
        // otherwise it allocates one.
        provides_samples_ =
            (info->flags & (output_stream_provides_samples | output_stream_can_provide_samples)) !=
            0;
        output_buffer_size_ = info->size;
    }
    if (auto type = transform_->get_output_current_type(0)) {
        const auto* header = type->blob(MediaAttribute::mpeg_sequence_header);
        // An empty or absent header leaves the one read earlier in place.
        if (header != nullptr && !header->empty())
            sequence_header_ = *header;
    }
}

TransformResult<std::shared_ptr<const MediaSample>>
MfEncoder::input_sample(const VideoFrame& frame, const SharedFrame& lender, std::uint64_t pts_us) {
    // The previous sample's memory is reused once the transform no longer holds it.
    if (spare_sample_ == nullptr || spare_sample_.use_count() > 1) {
        // A new sample is made when another holder still has the previous one, so bytes the
        // transform may still read are not overwritten.
        spare_sample_ = std::make_shared<MediaSample>();
    }
    MediaSample& sample = *spare_sample_;
    // With a lender, the sample only points into the shared frame and keeps the lender to hold
    // those bytes alive. Without one, the picture is copied into the sample's own bytes.
    if (lender != nullptr) {
        sample.bytes.clear();
        sample.lender = lender;
        sample.lent = frame.nv12.span();
    } else {
        sample.lender.reset();
        sample.lent = {};
        sample.bytes.resize(frame.nv12.size());
        if (!frame.nv12.empty())
            std::memcpy(sample.bytes.data(), frame.nv12.data(), frame.nv12.size());
    }
    // A pts of 33,333 us becomes 333,330 in 100 ns units.
    sample.time = static_cast<std::int64_t>(pts_us * 10);
    // One frame at max_fps in 100 ns units: 10,000,000 / 60 = 166,666. A rate of 0 counts as 1,
    // and a rate above 10,000,000 gives 0.
    sample.duration = max_fps_ > static_cast<std::uint64_t>(hundred_ns_per_second)
                          ? 0
                          : hundred_ns_per_second /
                                static_cast<std::int64_t>(std::max<std::uint64_t>(max_fps_, 1));
    // The returned copy raises use_count, which is how the next call and encode_picture see
    // whether the transform kept the sample.
    return std::shared_ptr<const MediaSample>(spare_sample_);
}

std::expected<std::vector<EncodedChunk>, std::string>
MfEncoder::encode(const VideoFrame& frame, std::uint64_t pts_us, bool force_keyframe) {
    return encode_picture(frame, nullptr, pts_us, force_keyframe);
}

std::expected<std::vector<EncodedChunk>, std::string>
MfEncoder::encode_shared(const SharedFrame& frame, std::uint64_t pts_us, bool force_keyframe) {
    // The picture is lent only to a transform that reads lent input; otherwise encode_picture
    // copies it.
    const bool lend = frame != nullptr && transform_->reads_lent_input();
    return encode_picture(*frame, lend ? frame : nullptr, pts_us, force_keyframe);
}

std::expected<std::vector<EncodedChunk>, std::string>
MfEncoder::encode_picture(const VideoFrame& frame, const SharedFrame& lender, std::uint64_t pts_us,
                          bool force_keyframe) {
    // This encoder cannot follow a size change, so the caller gets frame_size_changed_error.
    if (frame.width != width_ || frame.height != height_) {
        return std::unexpected(std::string(frame_size_changed_error));
    }
    // The key-frame request is a codec property set before the picture is given, and a refusal is
    // ignored.
    if (force_keyframe && codec_api_ != nullptr) {
        (void)codec_api_->set_value(CodecProperty::force_key_frame, VariantUi4{1});
    }
    auto sample = input_sample(frame, lender, pts_us);
    auto encoded = sample ? (events_ != nullptr ? encode_async(std::move(*sample))
                                                : encode_sync(std::move(*sample)))
                          : TransformResult<void>(std::unexpected(sample.error()));
    // A lent picture goes back to its source as soon as the transform has let go of it.
    if (spare_sample_ != nullptr && spare_sample_.use_count() == 1) {
        spare_sample_->lender.reset();
        spare_sample_->lent = {};
    }
    if (!encoded) {
        return std::unexpected(fmt::format("{}: {}", name_, transform_error_text(encoded.error())));
    }
    // Returns the units gathered during this call and leaves output_ empty. For an asynchronous
    // transform these may include units finished for earlier pictures.
    return std::exchange(output_, {});
}

TransformResult<void> MfEncoder::encode_async(std::shared_ptr<const MediaSample> sample) {
    const Clock::MonoTime start = clock_.now();
    while (true) {
        // need_input_ counts need-input events not yet answered, and each picture uses one.
        if (need_input_ > 0) {
            if (auto given = transform_->process_input(0, sample, 0); !given)
                return given;
            need_input_ -= 1;
            // Wait briefly for this picture's unit; a slow encoder delivers it with a later call.
            const Clock::MonoTime given_at = clock_.now();
            // For up to 50 ms the loop pumps events and sleeps poll_interval after each round that
            // handled none. The call then succeeds even with no output.
            while (output_.empty() && clock_.now() - given_at < output_wait) {
                auto handled = pump_encoder_events();
                if (!handled)
                    return std::unexpected(handled.error());
                if (!*handled)
                    clock_.sleep_for(poll_interval);
            }
            return {};
        }
        auto handled = pump_encoder_events();
        if (!handled)
            return std::unexpected(handled.error());
        // Handled events may have raised need_input_, so the loop checks again at once without
        // sleeping.
        if (*handled)
            continue;
        // If no input request has come within 1 s of the call's start, the picture is refused as
        // not accepted.
        if (clock_.now() - start > input_request_wait) {
            return fail(hresult::mf_e_notaccepting, "the encoder did not ask for input within 1 s");
        }
        clock_.sleep_for(poll_interval);
    }
}

TransformResult<void> MfEncoder::encode_sync(std::shared_ptr<const MediaSample> sample) {
    auto given = transform_->process_input(0, sample, 0);
    if (given)
        return drain_output();
    // Only a not-accepting refusal is retried, and only once, after draining; any other error is
    // returned as is.
    if (given.error().hresult != hresult::mf_e_notaccepting)
        return given;
    // The transform holds output it wants collected before it takes more.
    if (auto drained = drain_output(); !drained)
        return drained;
    if (auto again = transform_->process_input(0, sample, 0); !again)
        return again;
    return drain_output();
}

TransformResult<void> MfEncoder::drain_output() {
    while (true) {
        auto got = process_output();
        if (!got)
            return std::unexpected(got.error());
        // False means nothing more is ready, which ends the drain without error.
        if (!*got)
            return {};
    }
}

TransformResult<bool> MfEncoder::pump_encoder_events() {
    // A synchronous transform has no event queue, so nothing is handled.
    if (events_ == nullptr)
        return false;
    bool handled = false;
    // Takes every queued event without waiting. The result tells whether any was seen, and callers
    // skip their sleep when one was.
    while (true) {
        auto event = events_->get_event_no_wait();
        if (!event) {
            if (event.error().hresult == hresult::mf_e_no_events_available)
                return handled;
            return std::unexpected(event.error());
        }
        handled = true;
        // Events of other types count as handled but are otherwise ignored.
        if (*event == static_cast<std::uint32_t>(MediaEventType::transform_have_output)) {
            if (auto got = process_output(); !got)
                return std::unexpected(got.error());
        } else if (*event == static_cast<std::uint32_t>(MediaEventType::transform_need_input)) {
            need_input_ += 1;
        }
    }
}

TransformResult<bool> MfEncoder::process_output() {
    // tries rises only on a stream change, so at most three renegotiations happen per call before
    // it reports no output.
    for (int tries = 0; tries < max_output_tries;) {
        OutputDataBuffer buffer;
        // The caller's buffer holds at least two bytes per pixel or the size the transform asked
        // for, whichever is larger: 1920x1080 gives 4,147,200 bytes.
        if (!provides_samples_) {
            MediaSample sample;
            sample.max_length = std::max<std::size_t>(width_ * height_ * 2, output_buffer_size_);
            buffer.sample = std::move(sample);
        }
        auto produced = transform_->process_output(0, buffer);
        if (!produced) {
            const std::uint32_t code = produced.error().hresult;
            // Need-more-input means no unit is ready; returning false ends drain_output without
            // error.
            if (code == hresult::mf_e_transform_need_more_input)
                return false;
            if (code != hresult::mf_e_transform_stream_change) {
                return std::unexpected(produced.error());
            }
            // The transform changed its output type: take the one it offers now.
            auto offered = transform_->get_output_available_type(0, 0);
            if (!offered)
                return std::unexpected(offered.error());
            if (auto set = transform_->set_output_type(0, *offered, 0); !set) {
                return std::unexpected(set.error());
            }
            read_output_info();
            ++tries;
            continue;
        }
        // A success without a sample counts as no output.
        if (!buffer.sample)
            return false;
        MediaSample& sample = *buffer.sample;
        // A negative time clamps to 0 and a missing time gives 0; otherwise 333,330 becomes 33,333
        // us.
        const std::uint64_t pts_us =
            sample.time ? static_cast<std::uint64_t>(std::max<std::int64_t>(*sample.time / 10, 0))
                        : 0;
        // An empty sample still returns true so draining goes on, but it adds no chunk.
        if (sample.bytes.empty())
            return true;
        collect_unit(std::move(sample.bytes), pts_us);
        return true;
    }
    return false;
}

void MfEncoder::collect_unit(std::vector<std::uint8_t> bytes, std::uint64_t pts_us) {
    // A unit counts as key when any of its NAL unit types is a key type for the codec.
    const auto types = nal_unit_types(bytes, codec_);
    const bool keyframe = std::ranges::any_of(
        types, [this](std::uint8_t type) { return is_keyframe_type(type, codec_); });
    EncodedChunk chunk;
    chunk.pts_us = pts_us;
    if (keyframe && !has_parameter_sets(types, codec_)) {
        // Some encoders keep the parameter sets in the output type only; a key frame must
        // carry them for a decoder that joins here.
        if (sequence_header_.empty())
            read_output_info();
        if (!sequence_header_.empty()) {
            // One buffer holds the parameter sets first and then the unit.
            chunk.bytes = ByteBuffer(sequence_header_.size() + bytes.size());
            std::memcpy(chunk.bytes.data(), sequence_header_.data(), sequence_header_.size());
            std::memcpy(chunk.bytes.data() + sequence_header_.size(), bytes.data(), bytes.size());
            output_.push_back(std::move(chunk));
            return;
        }
    }
    // Other units are copied unchanged: non-key units, units with their own parameter sets, and
    // key units when no header is available.
    chunk.bytes = ByteBuffer::copy_of(bytes);
    output_.push_back(std::move(chunk));
}

void MfEncoder::set_rate(std::uint64_t bitrate_kbps, std::uint64_t max_fps) {
    // The new max_fps_ only changes the duration of later input samples; the frame rate in the
    // media types is left as set up.
    max_fps_ = max_fps;
    // An unchanged bit rate sends nothing to the transform.
    if (bitrate_kbps == bitrate_kbps_)
        return;
    bitrate_kbps_ = bitrate_kbps;
    // Only the mean bit rate property changes; the output type keeps its first average bit rate.
    if (codec_api_ != nullptr) {
        set_codec_property(*codec_api_, CodecProperty::mean_bit_rate,
                           VariantUi4{static_cast<std::uint32_t>(bitrate_kbps * 1000)});
    }
}

} // namespace nolt
