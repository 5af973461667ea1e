// libx265 behind the transform contract: a synchronous transform that takes one NV12 picture,
// hands it to libx265 as planar 4:2:0 and then hands out the access unit it produced.

#include "platform/linux/frame_qp_control.h"
#include "platform/linux/transform_contract.h"
#include "platform/linux/x265_transform.h"

extern "C" {
#include <x265.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace nolt::x265 {

namespace {

using transform_contract::fail;

// Worker threads for the rows of one picture (wavefront). One picture at a time (no frame
// threads) keeps each picture's unit in the call that gave it; a few row workers cut the time
// per picture while costing little more CPU than one thread (measured: 4 workers about 7 %).
constexpr unsigned max_row_workers = 4;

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

class X265Transform final : public transform_contract::TransformBase {
  public:
    MediaEventGenerator* event_generator() override { return nullptr; }

    TransformResult<void> process_message(TransformMessage message,
                                          std::shared_ptr<DeviceManager> device) override;
    // The picture is read straight from the sample's bytes, within process_input.
    bool reads_lent_input() const override { return true; }

  private:
    std::string_view codec_name() const override { return "libx265"; }
    MediaSubtype output_subtype() const override { return MediaSubtype::hevc; }
    bool streaming() const override { return encoder_ != nullptr; }
    TransformResult<void> open_encoder(const MediaType& output) override;
    void bit_rate_changed() override;
    std::vector<std::uint8_t> sequence_header() const override { return parameter_sets_; }
    TransformResult<void> encode_input(std::shared_ptr<const MediaSample> sample) override;
    void close_encoder() override;

    TransformResult<ParamPtr> encoder_settings(const MediaType& output) const;
    TransformResult<void> encode(const MediaSample& sample);

    ParamPtr param_;
    EncoderPtr encoder_;
    std::optional<FrameQpControl> rate_;
    std::vector<std::uint8_t> parameter_sets_;
    std::int64_t pictures_since_key_ = -1; // -1 before the first picture
    std::optional<std::int64_t> last_time_;
    std::vector<std::uint8_t> chroma_u_; // planar chroma of the picture being encoded
    std::vector<std::uint8_t> chroma_v_;
};

void X265Transform::bit_rate_changed() {
    // The next picture already aims at the new rate; the encoder itself is untouched.
    if (rate_)
        rate_->set_rate(*mean_bit_rate_, frames_per_second(*output_type_));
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

TransformResult<void> X265Transform::encode_input(std::shared_ptr<const MediaSample> sample) {
    if (auto fits = check_picture_bytes(sample->input_bytes().size()); !fits)
        return fits;
    return encode(*sample);
}

void X265Transform::close_encoder() {
    encoder_.reset();
    param_.reset();
    rate_.reset();
}

} // namespace

std::unique_ptr<EncoderTransform> make_transform() {
    return std::make_unique<X265Transform>();
}

} // namespace nolt::x265
