// libx265 behind the transform contract: a synchronous transform that takes one NV12 picture,
// hands it to libx265 as planar 4:2:0 and then hands out the access unit it produced.

#include "platform/linux/frame_qp_control.h"
#include "platform/linux/x265_transform.h"

extern "C" {
#include <x265.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace nolt::x265 {

namespace {

constexpr std::uint32_t set_type_test_only = 0x1;
constexpr std::uint32_t rate_control_cbr = 0;
// Worker threads for the rows of one picture (wavefront). One picture at a time (no frame
// threads) keeps each picture's unit in the call that gave it; a few row workers cut the time
// per picture while costing little more CPU than one thread (measured: 4 workers about 7 %).
constexpr unsigned max_row_workers = 4;

std::unexpected<TransformError> fail(std::uint32_t code, std::string message) {
    return std::unexpected(TransformError{code, std::move(message)});
}

std::string what(std::string_view step) {
    return fmt::format("libx265 {}", step);
}

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

std::optional<PictureSize> frame_size_of(const MediaType& type) {
    auto packed = type.uint64(MediaAttribute::frame_size);
    if (!packed)
        return std::nullopt;
    PictureSize size{static_cast<std::uint32_t>(*packed >> 32),
                     static_cast<std::uint32_t>(*packed & 0xFFFFFFFFu)};
    if (size.width == 0 || size.height == 0 || size.width % 2 != 0 || size.height % 2 != 0) {
        return std::nullopt;
    }
    return size;
}

// Opening and closing an encoder sets up and tears down libx265's process-wide tables, which
// are not guarded for several streams starting or ending at once.
std::mutex& open_close_lock() {
    static std::mutex lock;
    return lock;
}

struct ParamDeleter {
    void operator()(x265_param* param) const { x265_param_free(param); }
};
struct EncoderDeleter {
    void operator()(x265_encoder* encoder) const {
        std::lock_guard hold(open_close_lock());
        x265_encoder_close(encoder);
    }
};
using ParamPtr = std::unique_ptr<x265_param, ParamDeleter>;
using EncoderPtr = std::unique_ptr<x265_encoder, EncoderDeleter>;

std::string row_workers() {
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
    const unsigned workers = std::min(cores, max_row_workers);
    return workers < 2 ? std::string("none") : std::to_string(workers);
}

// The rate the transform was asked for, as frames per second.
double frames_per_second(const MediaType& type) {
    const std::uint64_t rate = type.uint64(MediaAttribute::frame_rate).value_or(0);
    const auto numerator = static_cast<double>(rate >> 32);
    const auto denominator = static_cast<double>(std::max<std::uint64_t>(rate & 0xFFFFFFFFu, 1));
    return std::max(numerator / denominator, 1.0);
}

class X265Transform final : public EncoderTransform, private TransformAttributes, private CodecApi {
  public:
    TransformAttributes* attributes() override { return this; }
    CodecApi* codec_api() override { return this; }
    MediaEventGenerator* event_generator() override { return nullptr; }

    TransformResult<void> process_message(TransformMessage message,
                                          std::shared_ptr<DeviceManager> device) override;
    TransformResult<void> set_output_type(std::uint32_t stream, const MediaType& type,
                                          std::uint32_t flags) override;
    TransformResult<void> set_input_type(std::uint32_t stream, const MediaType& type,
                                         std::uint32_t flags) override;
    TransformResult<OutputStreamInfo> get_output_stream_info(std::uint32_t stream) override;
    TransformResult<MediaType> get_output_current_type(std::uint32_t stream) override;
    TransformResult<MediaType> get_output_available_type(std::uint32_t stream,
                                                         std::uint32_t index) override;
    TransformResult<void> process_input(std::uint32_t stream,
                                        std::shared_ptr<const MediaSample> sample,
                                        std::uint32_t flags) override;
    TransformResult<void> process_output(std::uint32_t flags, OutputDataBuffer& buffer) override;
    TransformResult<void> shutdown() override;
    // The picture is read straight from the sample's bytes, within process_input.
    bool reads_lent_input() const override { return true; }

  private:
    // TransformAttributes
    TransformResult<std::uint32_t> get_uint32(TransformAttribute key) override;
    TransformResult<void> set_uint32(TransformAttribute key, std::uint32_t value) override;
    // CodecApi
    TransformResult<void> set_value(CodecProperty property, const CodecValue& value) override;

    TransformResult<void> check_usable(std::uint32_t stream) const;
    std::uint64_t bits_per_second() const;
    TransformResult<ParamPtr> encoder_settings(const MediaType& output) const;
    TransformResult<void> open_encoder(const MediaType& output);
    TransformResult<void> encode(const MediaSample& sample);

    bool shut_down_ = false;
    bool async_unlocked_ = false; // kept only to be read back, as every transform does
    std::uint32_t low_latency_ = 0;

    std::uint32_t rate_control_mode_ = rate_control_cbr;
    std::optional<std::uint32_t> mean_bit_rate_;
    std::uint32_t b_pictures_ = 0;
    std::optional<std::uint32_t> gop_size_;
    bool force_key_frame_ = false;

    std::optional<MediaType> output_type_;
    std::optional<MediaType> input_type_;
    PictureSize size_;

    ParamPtr param_;
    EncoderPtr encoder_;
    std::optional<FrameQpControl> rate_;
    std::vector<std::uint8_t> parameter_sets_;
    std::int64_t pictures_since_key_ = -1; // -1 before the first picture
    std::optional<std::int64_t> last_time_;
    std::vector<std::uint8_t> chroma_u_; // planar chroma of the picture being encoded
    std::vector<std::uint8_t> chroma_v_;
    std::deque<MediaSample> ready_;
};

TransformResult<void> X265Transform::check_usable(std::uint32_t stream) const {
    if (shut_down_)
        return fail(hresult::mf_e_shutdown, "the transform was shut down");
    if (stream != 0)
        return fail(hresult::e_invalidarg, "the transform has only stream 0");
    return {};
}

TransformResult<std::uint32_t> X265Transform::get_uint32(TransformAttribute key) {
    switch (key) {
    case TransformAttribute::transform_async:
        return fail(hresult::mf_e_attributenotfound, "the attribute is not set");
    case TransformAttribute::transform_async_unlock:
        return async_unlocked_ ? 1u : 0u;
    case TransformAttribute::low_latency:
        return low_latency_;
    }
    return fail(hresult::mf_e_attributenotfound, "the attribute is not set");
}

TransformResult<void> X265Transform::set_uint32(TransformAttribute key, std::uint32_t value) {
    if (key == TransformAttribute::transform_async_unlock)
        async_unlocked_ = value != 0;
    if (key == TransformAttribute::low_latency)
        low_latency_ = value;
    return {};
}

TransformResult<void> X265Transform::set_value(CodecProperty property, const CodecValue& value) {
    if (shut_down_)
        return fail(hresult::mf_e_shutdown, "the transform was shut down");
    const auto* number = std::get_if<VariantUi4>(&value);
    const auto* flag = std::get_if<VariantBool>(&value);
    const bool streaming = encoder_ != nullptr;
    auto wrong_type = [] { return fail(hresult::e_invalidarg, "wrong value type"); };
    auto too_late = [] {
        return fail(hresult::mf_e_invalidrequest, "libx265 cannot change this while streaming");
    };

    switch (property) {
    case CodecProperty::force_key_frame:
        if (number == nullptr)
            return wrong_type();
        force_key_frame_ = number->value != 0;
        return {};
    case CodecProperty::mean_bit_rate:
        if (number == nullptr)
            return wrong_type();
        if (number->value == 0)
            return fail(hresult::e_invalidarg, "a bit rate of 0");
        mean_bit_rate_ = number->value;
        // The next picture already aims at the new rate; the encoder itself is untouched.
        if (rate_)
            rate_->set_rate(number->value, frames_per_second(*output_type_));
        return {};
    case CodecProperty::rate_control_mode:
        if (number == nullptr)
            return wrong_type();
        if (streaming)
            return too_late();
        rate_control_mode_ = number->value;
        return {};
    case CodecProperty::low_latency_mode:
        if (flag == nullptr)
            return wrong_type();
        low_latency_ = flag->value ? 1 : 0;
        return {};
    case CodecProperty::b_picture_count:
        if (number == nullptr)
            return wrong_type();
        if (streaming)
            return too_late();
        b_pictures_ = number->value;
        return {};
    case CodecProperty::gop_size:
        if (number == nullptr)
            return wrong_type();
        if (streaming)
            return too_late();
        gop_size_ = number->value;
        return {};
    case CodecProperty::h264_cabac_enable:
        if (flag == nullptr)
            return wrong_type();
        return fail(hresult::e_notimpl, "not an H.264 encoder");
    }
    return fail(hresult::e_notimpl, "unknown property");
}

TransformResult<void> X265Transform::process_message(TransformMessage message,
                                                     std::shared_ptr<DeviceManager>) {
    if (shut_down_)
        return fail(hresult::mf_e_shutdown, "the transform was shut down");
    switch (message) {
    case TransformMessage::set_d3d_manager:
        return fail(hresult::e_notimpl, "a software encoder takes no device");
    case TransformMessage::notify_begin_streaming:
    case TransformMessage::notify_start_of_stream:
    case TransformMessage::notify_end_of_stream:
        return {};
    case TransformMessage::command_flush:
        ready_.clear();
        return {};
    }
    return fail(hresult::e_invalidarg, "unknown message");
}

TransformResult<void> X265Transform::set_output_type(std::uint32_t stream, const MediaType& type,
                                                     std::uint32_t flags) {
    if (auto usable = check_usable(stream); !usable)
        return usable;
    if (type.subtype() != MediaSubtype::hevc || !frame_size_of(type) ||
        !type.uint64(MediaAttribute::frame_rate)) {
        return fail(hresult::mf_e_invalidmediatype, what("does not take this output type"));
    }
    if (encoder_ != nullptr)
        return fail(hresult::mf_e_invalidrequest, what("is already streaming"));
    if ((flags & set_type_test_only) != 0)
        return {};
    output_type_ = type;
    input_type_.reset();
    return {};
}

TransformResult<void> X265Transform::set_input_type(std::uint32_t stream, const MediaType& type,
                                                    std::uint32_t flags) {
    if (auto usable = check_usable(stream); !usable)
        return usable;
    if (!output_type_)
        return fail(hresult::mf_e_transform_type_not_set, "set the output type first");
    auto size = frame_size_of(type);
    auto output_size = frame_size_of(*output_type_);
    if (type.subtype() != MediaSubtype::nv12 || !size || size->width != output_size->width ||
        size->height != output_size->height) {
        return fail(hresult::mf_e_invalidmediatype, what("does not take this input type"));
    }
    if (encoder_ != nullptr)
        return fail(hresult::mf_e_invalidrequest, what("is already streaming"));
    if ((flags & set_type_test_only) != 0)
        return {};
    size_ = *size;
    if (auto opened = open_encoder(*output_type_); !opened)
        return opened;
    input_type_ = type;
    return {};
}

std::uint64_t X265Transform::bits_per_second() const {
    if (mean_bit_rate_)
        return *mean_bit_rate_;
    return output_type_->uint32(MediaAttribute::avg_bitrate).value_or(0);
}

TransformResult<ParamPtr> X265Transform::encoder_settings(const MediaType& output) const {
    ParamPtr param(x265_param_alloc());
    if (param == nullptr)
        return fail(hresult::e_outofmemory, what("settings"));
    if (x265_param_default_preset(param.get(), "ultrafast", "zerolatency") < 0)
        return fail(hresult::e_fail, what("has no ultrafast preset"));
    const std::uint64_t rate = *output.uint64(MediaAttribute::frame_rate);
    param->sourceWidth = static_cast<int>(size_.width);
    param->sourceHeight = static_cast<int>(size_.height);
    param->fpsNum = static_cast<std::uint32_t>(std::max<std::uint64_t>(rate >> 32, 1));
    param->fpsDenom = static_cast<std::uint32_t>(std::max<std::uint64_t>(rate & 0xFFFFFFFFu, 1));
    param->internalCsp = X265_CSP_I420;
    param->logLevel = X265_LOG_ERROR;
    param->frameNumThreads = 1;
    // Each picture is coded at the quantiser the transform chooses (see FrameQpControl).
    param->rc.rateControlMode = X265_RC_CQP;
    // Every key picture carries the parameter sets, so a decoder can join at any of them.
    param->bRepeatHeaders = 1;
    param->bframes = static_cast<int>(std::min<std::uint32_t>(b_pictures_, X265_BFRAME_MAX));
    param->bOpenGOP = 0;
    if (gop_size_)
        param->keyframeMax = static_cast<int>(std::min<std::uint32_t>(*gop_size_, INT32_MAX));

    const std::string workers = row_workers();
    struct Named {
        const char* name;
        const char* value;
    };
    const Named named[] = {{"pools", workers.c_str()}, {"sar", "1:1"}};
    for (const auto& [name, value] : named) {
        if (x265_param_parse(param.get(), name, value) != 0)
            return fail(hresult::e_invalidarg,
                        what(fmt::format("does not take {}={}", name, value)));
    }

    // The colour description of the stream, as the output type gives it.
    auto& vui = param->vui;
    const bool bt709 = output.uint32(MediaAttribute::video_primaries) == 2u ||
                       output.uint32(MediaAttribute::transfer_function) == 5u ||
                       output.uint32(MediaAttribute::yuv_matrix) == 1u;
    const bool limited = output.uint32(MediaAttribute::nominal_range) == 2u;
    if (bt709 || limited) {
        vui.bEnableVideoSignalTypePresentFlag = 1;
        vui.bEnableVideoFullRangeFlag = 0;
    }
    if (bt709) {
        vui.bEnableColorDescriptionPresentFlag = 1;
        // Code point 2 is "unspecified" in every one of the three lists.
        vui.colorPrimaries = output.uint32(MediaAttribute::video_primaries) == 2u ? 1 : 2;
        vui.transferCharacteristics =
            output.uint32(MediaAttribute::transfer_function) == 5u ? 1 : 2;
        vui.matrixCoeffs = output.uint32(MediaAttribute::yuv_matrix) == 1u ? 1 : 2;
    }
    return param;
}

TransformResult<void> X265Transform::open_encoder(const MediaType& output) {
    auto param = encoder_settings(output);
    if (!param)
        return std::unexpected(param.error());
    FrameQpControl rate(bits_per_second(), frames_per_second(output),
                        std::uint64_t{size_.width} * size_.height);
    (*param)->rc.qp = rate.next_qp(true);
    EncoderPtr encoder;
    {
        std::lock_guard hold(open_close_lock());
        encoder.reset(x265_encoder_open(param->get()));
    }
    if (encoder == nullptr)
        return fail(hresult::e_invalidarg, what("open: the encoder refused its settings"));

    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    if (x265_encoder_headers(encoder.get(), &nals, &count) < 0)
        return fail(hresult::e_fail, what("open: no parameter sets"));
    parameter_sets_.clear();
    for (std::uint32_t i = 0; i < count; ++i)
        parameter_sets_.insert(parameter_sets_.end(), nals[i].payload,
                               nals[i].payload + nals[i].sizeBytes);

    const std::size_t chroma = std::size_t{size_.width / 2} * (size_.height / 2);
    chroma_u_.assign(chroma, 128);
    chroma_v_.assign(chroma, 128);
    param_ = std::move(*param);
    encoder_ = std::move(encoder);
    rate_ = rate;
    return {};
}

TransformResult<OutputStreamInfo> X265Transform::get_output_stream_info(std::uint32_t stream) {
    if (auto usable = check_usable(stream); !usable)
        return std::unexpected(usable.error());
    return OutputStreamInfo{output_stream_provides_samples, 0};
}

TransformResult<MediaType> X265Transform::get_output_current_type(std::uint32_t stream) {
    if (auto usable = check_usable(stream); !usable)
        return std::unexpected(usable.error());
    if (!output_type_)
        return fail(hresult::mf_e_transform_type_not_set, "no output type");
    MediaType type = *output_type_;
    if (!parameter_sets_.empty())
        type.set(MediaAttribute::mpeg_sequence_header, parameter_sets_);
    return type;
}

TransformResult<MediaType> X265Transform::get_output_available_type(std::uint32_t stream,
                                                                    std::uint32_t index) {
    if (auto usable = check_usable(stream); !usable)
        return std::unexpected(usable.error());
    if (index != 0)
        return fail(hresult::mf_e_no_more_types, "");
    if (output_type_)
        return *output_type_;
    MediaType type;
    type.set(MediaAttribute::major_type, std::uint32_t{0});
    type.set(MediaAttribute::subtype, MediaSubtype::hevc);
    return type;
}

TransformResult<void> X265Transform::encode(const MediaSample& sample) {
    const std::size_t luma = std::size_t{size_.width} * size_.height;
    // libx265 takes planar chroma: the luma plane is read in place, the interleaved chroma
    // pairs are split into two planes.
    const std::uint8_t* bytes = sample.input_bytes().data();
    const std::uint8_t* pairs = bytes + luma;
    const std::size_t chroma = chroma_u_.size();
    for (std::size_t i = 0; i < chroma; ++i) {
        chroma_u_[i] = pairs[2 * i];
        chroma_v_[i] = pairs[2 * i + 1];
    }
    x265_picture picture;
    x265_picture_init(param_.get(), &picture);
    picture.planes[0] = const_cast<std::uint8_t*>(bytes);
    picture.planes[1] = chroma_u_.data();
    picture.planes[2] = chroma_v_.data();
    picture.stride[0] = static_cast<int>(size_.width);
    picture.stride[1] = static_cast<int>(size_.width / 2);
    picture.stride[2] = static_cast<int>(size_.width / 2);
    picture.pts = sample.time.value_or(0);
    const bool key_requested = force_key_frame_;
    picture.sliceType = key_requested ? X265_TYPE_IDR : X265_TYPE_AUTO;
    force_key_frame_ = false;
    // libx265 codes the first picture, requested ones and those a full interval after the
    // last key picture as key pictures (there is no scene-cut detection without look-ahead).
    const bool key =
        key_requested || pictures_since_key_ < 0 || pictures_since_key_ + 1 >= param_->keyframeMax;
    const int qp = rate_->next_qp(key);
    picture.forceqp = qp + 1; // libx265 reads 0 as "its own choice", so it is offset by one

    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    x265_picture produced;
    x265_picture_init(param_.get(), &produced);
    const int pictures = x265_encoder_encode(encoder_.get(), &nals, &count, &picture, &produced);
    if (pictures < 0)
        return fail(hresult::e_fail, what("encode: the encoder failed"));
    if (pictures == 0 || count == 0)
        return {};
    MediaSample unit;
    std::size_t size = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        size += nals[i].sizeBytes;
    unit.bytes.reserve(size);
    for (std::uint32_t i = 0; i < count; ++i)
        unit.bytes.insert(unit.bytes.end(), nals[i].payload, nals[i].payload + nals[i].sizeBytes);
    unit.time = produced.pts;
    if (sample.duration && *sample.duration > 0)
        unit.duration = sample.duration;
    const bool coded_key = IS_X265_TYPE_I(produced.sliceType);
    pictures_since_key_ = coded_key ? 0 : pictures_since_key_ + 1;
    // Sample times are in 100-ns units; without two of them the frame rate's interval counts.
    double interval = 0;
    if (sample.time && last_time_)
        interval = static_cast<double>(*sample.time - *last_time_) / 10'000'000;
    last_time_ = sample.time;
    rate_->picture_done(coded_key, qp, std::uint64_t{size} * 8, interval);
    ready_.push_back(std::move(unit));
    return {};
}

TransformResult<void> X265Transform::process_input(std::uint32_t stream,
                                                   std::shared_ptr<const MediaSample> sample,
                                                   std::uint32_t) {
    if (auto usable = check_usable(stream); !usable)
        return usable;
    if (encoder_ == nullptr)
        return fail(hresult::mf_e_transform_type_not_set, "the media types are not set");
    if (sample == nullptr)
        return fail(hresult::e_pointer, "no sample");
    if (!ready_.empty())
        return fail(hresult::mf_e_notaccepting, "");
    const std::size_t luma = std::size_t{size_.width} * size_.height;
    const std::size_t size = sample->input_bytes().size();
    if (size != luma + luma / 2) {
        return fail(hresult::e_invalidarg,
                    fmt::format("an input sample of {} bytes for a {}x{} NV12 picture", size,
                                size_.width, size_.height));
    }
    return encode(*sample);
}

TransformResult<void> X265Transform::process_output(std::uint32_t, OutputDataBuffer& buffer) {
    if (auto usable = check_usable(buffer.stream_id); !usable)
        return usable;
    if (ready_.empty())
        return fail(hresult::mf_e_transform_need_more_input, "");
    buffer.sample = std::move(ready_.front());
    buffer.status = 0;
    ready_.pop_front();
    return {};
}

TransformResult<void> X265Transform::shutdown() {
    shut_down_ = true;
    encoder_.reset();
    param_.reset();
    rate_.reset();
    ready_.clear();
    return {};
}

} // namespace

std::unique_ptr<EncoderTransform> make_transform() {
    return std::make_unique<X265Transform>();
}

} // namespace nolt::x265
