// One libavcodec encoder behind the transform contract. Synchronous transforms (software)
// take one input, then hand out what it produced; asynchronous ones (VAAPI) announce through
// their event queue when they want input and when output is ready. libavcodec itself is
// synchronous: the asynchronous mode only emulates the event protocol around it, without
// threads of its own.

#include "platform/linux/libav_objects.h"
#include "platform/linux/libav_transform.h"
#include "platform/linux/transform_contract.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <utility>

namespace nolt::libav {

namespace {

using transform_contract::fail;
using transform_contract::PictureSize;
using transform_contract::rate_control_cbr;

constexpr AVRational sample_time_base{1, 10'000'000}; // sample times are in 100-ns units
enum class InputLayout { nv12, planar, vaapi };

InputLayout input_layout(const TransformDescription& description) {
    if (description.hardware)
        return InputLayout::vaapi;
    // libx265 takes planar chroma only.
    if (description.codec_name == "libx265")
        return InputLayout::planar;
    return InputLayout::nv12;
}

const char* h264_profile_name(std::uint32_t profile) {
    switch (profile) {
    case 66:
        return "baseline";
    case 77:
        return "main";
    case 100:
        return "high";
    default:
        return nullptr;
    }
}

// libx264 threads for a stream: one thread encodes a 1080p picture in a fifth of a 60 fps
// frame interval, and more threads cost CPU in hand-offs without making the picture much
// sooner. Only streams with a larger pixel rate get more, as slices of the same picture (not
// frame threads, which would hold pictures back).
int x264_threads_for(PictureSize size, int rate_numerator, int rate_denominator) {
    constexpr double pixels_per_thread = 1920.0 * 1080.0 * 60.0;
    constexpr int max_threads = 4;
    const double fps = static_cast<double>(rate_numerator) / std::max(rate_denominator, 1);
    const double pixel_rate = static_cast<double>(size.width) * size.height * fps;
    const auto wanted = static_cast<int>(std::ceil(pixel_rate / pixels_per_thread - 1e-9));
    return std::clamp(wanted, 1, max_threads);
}

void apply_colour_description(const MediaType& type, AVCodecContext& context) {
    if (type.uint32(MediaAttribute::video_primaries) == 2u) {
        context.color_primaries = AVCOL_PRI_BT709;
    }
    if (type.uint32(MediaAttribute::transfer_function) == 5u)
        context.color_trc = AVCOL_TRC_BT709;
    if (type.uint32(MediaAttribute::yuv_matrix) == 1u)
        context.colorspace = AVCOL_SPC_BT709;
    if (type.uint32(MediaAttribute::nominal_range) == 2u)
        context.color_range = AVCOL_RANGE_MPEG;
}

// Frees the shared sample that an AVBuffer wraps, once libavcodec lets go of it.
void release_wrapped_sample(void* opaque, std::uint8_t*) {
    std::unique_ptr<std::shared_ptr<const MediaSample>> owner(
        static_cast<std::shared_ptr<const MediaSample>*>(opaque));
}

class LibavTransform final : public transform_contract::TransformBase, private MediaEventGenerator {
  public:
    explicit LibavTransform(TransformDescription description)
        : description_(std::move(description)), layout_(input_layout(description_)),
          packet_(av_packet_alloc()) {}

    MediaEventGenerator* event_generator() override {
        return description_.asynchronous ? this : nullptr;
    }

    TransformResult<void> process_message(TransformMessage message,
                                          std::shared_ptr<DeviceManager> device) override;
    // Pictures are wrapped, converted or uploaded straight from the sample's bytes.
    bool reads_lent_input() const override { return true; }

  private:
    std::string_view codec_name() const override { return description_.codec_name; }
    MediaSubtype output_subtype() const override { return description_.subtype; }
    bool asynchronous() const override { return description_.asynchronous; }
    bool streaming() const override { return context_ != nullptr; }
    TransformResult<void> open_encoder(const MediaType& output) override;
    void bit_rate_changed() override;
    std::vector<std::uint8_t> sequence_header() const override;
    bool accepting_input() const override {
        return description_.asynchronous ? input_requests_ != 0 : ready_.empty();
    }
    TransformResult<void> encode_input(std::shared_ptr<const MediaSample> sample) override;
    void close_encoder() override;
    // MediaEventGenerator
    TransformResult<std::uint32_t> get_event_no_wait() override;

    void apply_bit_rate(AVCodecContext& context) const;
    TransformResult<void> set_private_options(AVCodecContext& context);
    TransformResult<void> attach_hardware_frames(AVCodecContext& context);
    TransformResult<FramePtr> wrap_sample(std::shared_ptr<const MediaSample> sample);
    TransformResult<FramePtr> input_frame(std::shared_ptr<const MediaSample> sample);
    TransformResult<void> encode(AVFrame& frame);
    void post_event(MediaEventType type) { events_.push_back(static_cast<std::uint32_t>(type)); }

    TransformDescription description_;
    InputLayout layout_;
    bool reopen_pending_ = false;
    std::shared_ptr<RenderDevice> device_;

    CodecContextPtr context_;
    FramePtr planar_; // reused input picture for encoders that take planar chroma
    PacketPtr packet_;
    std::deque<std::uint32_t> events_;
    std::uint32_t input_requests_ = 0;
};

void LibavTransform::bit_rate_changed() {
    // libx264 re-reads its rate settings between pictures; the others are opened again
    // before the next picture, which then starts with a key frame and parameter sets.
    if (description_.codec_name == "libx264") {
        apply_bit_rate(*context_);
    } else {
        reopen_pending_ = true;
    }
}

std::vector<std::uint8_t> LibavTransform::sequence_header() const {
    if (context_ == nullptr || context_->extradata_size <= 0)
        return {};
    return std::vector<std::uint8_t>(context_->extradata,
                                     context_->extradata + context_->extradata_size);
}

TransformResult<std::uint32_t> LibavTransform::get_event_no_wait() {
    if (shut_down_)
        return fail(hresult::mf_e_shutdown, "the transform was shut down");
    if (events_.empty())
        return fail(hresult::mf_e_no_events_available, "");
    std::uint32_t event = events_.front();
    events_.pop_front();
    return event;
}

TransformResult<void> LibavTransform::process_message(TransformMessage message,
                                                      std::shared_ptr<DeviceManager> device) {
    if (shut_down_)
        return fail(hresult::mf_e_shutdown, "the transform was shut down");
    switch (message) {
    case TransformMessage::set_d3d_manager: {
        if (!description_.hardware) {
            return fail(hresult::e_notimpl, "a software encoder takes no device");
        }
        if (device == nullptr) {
            device_.reset();
            return {};
        }
        auto render = std::dynamic_pointer_cast<RenderDevice>(device);
        if (render == nullptr)
            return fail(hresult::e_invalidarg, "not a render device");
        device_ = std::move(render);
        return {};
    }
    case TransformMessage::notify_begin_streaming:
        return {};
    case TransformMessage::notify_start_of_stream:
        if (description_.asynchronous && context_ != nullptr && input_requests_ == 0) {
            input_requests_ += 1;
            post_event(MediaEventType::transform_need_input);
        }
        return {};
    case TransformMessage::notify_end_of_stream:
        return {};
    case TransformMessage::command_flush:
        ready_.clear();
        std::erase(events_, static_cast<std::uint32_t>(MediaEventType::transform_have_output));
        return {};
    }
    return fail(hresult::e_invalidarg, "unknown message");
}

void LibavTransform::apply_bit_rate(AVCodecContext& context) const {
    const std::int64_t bps = bits_per_second();
    if (bps == 0)
        return;
    context.bit_rate = bps;
    if (rate_control_mode_ == rate_control_cbr) {
        context.rc_max_rate = bps;
        // Half a second of buffering keeps the rate steady without starving key frames.
        context.rc_buffer_size = static_cast<int>(std::max<std::int64_t>(bps / 2, 1));
    }
}

TransformResult<void> LibavTransform::set_private_options(AVCodecContext& context) {
    void* options = context.priv_data;
    const auto profile = output_type_->uint32(MediaAttribute::mpeg2_profile);
    if (description_.codec_name == "libx264") {
        av_opt_set(options, "preset", "ultrafast", 0);
        av_opt_set(options, "tune", "zerolatency", 0);
        av_opt_set_int(options, "forced-idr", 1, 0);
        if (cabac_)
            av_opt_set(options, "coder", *cabac_ ? "cabac" : "cavlc", 0);
        if (const char* name = profile ? h264_profile_name(*profile) : nullptr) {
            av_opt_set(options, "profile", name, 0);
        }
        return {};
    }
    if (description_.codec_name == "libx265") {
        av_opt_set(options, "preset", "ultrafast", 0);
        av_opt_set(options, "tune", "zerolatency", 0);
        // Without it a forced key frame is a CRA picture, not an IDR one.
        av_opt_set_int(options, "forced-idr", 1, 0);
        std::string params =
            fmt::format("log-level=error:repeat-headers=1:bframes={}:open-gop=0", b_pictures_);
        if (gop_size_)
            params += fmt::format(":keyint={}", *gop_size_);
        av_opt_set(options, "x265-params", params.c_str(), 0);
        return {};
    }
    // VAAPI
    if (rate_control_mode_ == rate_control_cbr)
        av_opt_set(options, "rc_mode", "CBR", 0);
    av_opt_set_int(options, "async_depth", 1, 0);
    if (cabac_)
        av_opt_set(options, "coder", *cabac_ ? "cabac" : "cavlc", 0);
    if (profile)
        context.profile = static_cast<int>(*profile);
    return {};
}

TransformResult<void> LibavTransform::attach_hardware_frames(AVCodecContext& context) {
    if (device_ == nullptr) {
        // Without a device from the caller the transform opens its own.
        auto opened = open_render_device();
        if (!opened)
            return std::unexpected(opened.error());
        device_ = std::move(*opened);
    }
    BufferRefPtr frames(av_hwframe_ctx_alloc(device_->device.get()));
    if (frames == nullptr)
        return fail(hresult::e_outofmemory, what("hardware frames"));
    auto* frames_context = reinterpret_cast<AVHWFramesContext*>(frames->data);
    frames_context->format = AV_PIX_FMT_VAAPI;
    frames_context->sw_format = AV_PIX_FMT_NV12;
    frames_context->width = static_cast<int>(size_.width);
    frames_context->height = static_cast<int>(size_.height);
    frames_context->initial_pool_size = 8;
    if (int error = av_hwframe_ctx_init(frames.get()); error < 0) {
        return std::unexpected(libav_error(what("hardware frames"), error));
    }
    context.pix_fmt = AV_PIX_FMT_VAAPI;
    context.hw_frames_ctx = av_buffer_ref(frames.get());
    if (context.hw_frames_ctx == nullptr)
        return fail(hresult::e_outofmemory, what("frames"));
    return {};
}

TransformResult<void> LibavTransform::open_encoder(const MediaType& output) {
    const AVCodec* codec = avcodec_find_encoder_by_name(description_.codec_name.c_str());
    if (codec == nullptr)
        return fail(hresult::e_fail, what("is not available"));
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (context == nullptr)
        return fail(hresult::e_outofmemory, what("context"));

    const std::uint64_t rate = *output.uint64(MediaAttribute::frame_rate);
    const auto rate_numerator = static_cast<int>(std::min<std::uint64_t>(rate >> 32, INT32_MAX));
    const auto rate_denominator = static_cast<int>(std::max<std::uint64_t>(rate & 0xFFFFFFFFu, 1));
    context->width = static_cast<int>(size_.width);
    context->height = static_cast<int>(size_.height);
    context->time_base = sample_time_base;
    context->framerate = AVRational{std::max(rate_numerator, 1), rate_denominator};
    context->max_b_frames = static_cast<int>(b_pictures_);
    if (gop_size_)
        context->gop_size = static_cast<int>(std::min<std::uint32_t>(*gop_size_, INT32_MAX));
    context->sample_aspect_ratio = AVRational{1, 1};
    if (description_.codec_name == "libx264") {
        context->thread_count = x264_threads_for(size_, rate_numerator, rate_denominator);
        context->thread_type = FF_THREAD_SLICE;
    }
    apply_bit_rate(*context);
    apply_colour_description(output, *context);

    switch (layout_) {
    case InputLayout::nv12:
        context->pix_fmt = AV_PIX_FMT_NV12;
        break;
    case InputLayout::planar:
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        break;
    case InputLayout::vaapi:
        if (auto attached = attach_hardware_frames(*context); !attached)
            return attached;
        break;
    }
    if (auto set = set_private_options(*context); !set)
        return set;
    if (int error = avcodec_open2(context.get(), codec, nullptr); error < 0) {
        return std::unexpected(libav_error(what("open"), error));
    }
    if (layout_ == InputLayout::planar) {
        planar_.reset(av_frame_alloc());
        if (planar_ == nullptr)
            return fail(hresult::e_outofmemory, what("picture"));
        planar_->format = AV_PIX_FMT_YUV420P;
        planar_->width = context->width;
        planar_->height = context->height;
        if (int error = av_frame_get_buffer(planar_.get(), 0); error < 0) {
            return std::unexpected(libav_error(what("picture"), error));
        }
    }
    context_ = std::move(context);
    return {};
}

TransformResult<FramePtr> LibavTransform::wrap_sample(std::shared_ptr<const MediaSample> sample) {
    FramePtr frame(av_frame_alloc());
    if (frame == nullptr)
        return fail(hresult::e_outofmemory, what("picture"));
    const std::span<const std::uint8_t> input = sample->input_bytes();
    auto owner = std::make_unique<std::shared_ptr<const MediaSample>>(sample);
    // libavcodec reads the picture in place; the buffer keeps the sample alive meanwhile.
    auto* bytes = const_cast<std::uint8_t*>(input.data());
    frame->buf[0] = av_buffer_create(bytes, input.size(), release_wrapped_sample, owner.get(),
                                     AV_BUFFER_FLAG_READONLY);
    if (frame->buf[0] == nullptr)
        return fail(hresult::e_outofmemory, what("picture"));
    owner.release(); // now owned by the AVBuffer
    frame->format = AV_PIX_FMT_NV12;
    frame->width = static_cast<int>(size_.width);
    frame->height = static_cast<int>(size_.height);
    frame->data[0] = bytes;
    frame->data[1] = bytes + std::size_t{size_.width} * size_.height;
    frame->linesize[0] = static_cast<int>(size_.width);
    frame->linesize[1] = static_cast<int>(size_.width);
    return frame;
}

TransformResult<FramePtr> LibavTransform::input_frame(std::shared_ptr<const MediaSample> sample) {
    const std::size_t luma = std::size_t{size_.width} * size_.height;
    const std::span<const std::uint8_t> input = sample->input_bytes();
    if (auto fits = check_picture_bytes(input.size()); !fits)
        return std::unexpected(fits.error());
    if (layout_ == InputLayout::nv12)
        return wrap_sample(std::move(sample));

    if (layout_ == InputLayout::planar) {
        if (int error = av_frame_make_writable(planar_.get()); error < 0) {
            return std::unexpected(libav_error(what("picture"), error));
        }
        const std::uint8_t* source = input.data();
        for (std::uint32_t row = 0; row < size_.height; ++row) {
            std::memcpy(planar_->data[0] + std::size_t(row) * planar_->linesize[0],
                        source + std::size_t(row) * size_.width, size_.width);
        }
        const std::uint8_t* chroma = source + luma;
        const std::uint32_t chroma_width = size_.width / 2;
        for (std::uint32_t row = 0; row < size_.height / 2; ++row) {
            const std::uint8_t* pairs = chroma + std::size_t(row) * size_.width;
            std::uint8_t* u = planar_->data[1] + std::size_t(row) * planar_->linesize[1];
            std::uint8_t* v = planar_->data[2] + std::size_t(row) * planar_->linesize[2];
            for (std::uint32_t x = 0; x < chroma_width; ++x) {
                u[x] = pairs[2 * x];
                v[x] = pairs[2 * x + 1];
            }
        }
        FramePtr frame(av_frame_clone(planar_.get()));
        if (frame == nullptr)
            return fail(hresult::e_outofmemory, what("picture"));
        return frame;
    }

    auto software = wrap_sample(std::move(sample));
    if (!software)
        return software;
    FramePtr hardware(av_frame_alloc());
    if (hardware == nullptr)
        return fail(hresult::e_outofmemory, what("picture"));
    if (int error = av_hwframe_get_buffer(context_->hw_frames_ctx, hardware.get(), 0); error < 0) {
        return std::unexpected(libav_error(what("surface"), error));
    }
    if (int error = av_hwframe_transfer_data(hardware.get(), software->get(), 0); error < 0) {
        return std::unexpected(libav_error(what("upload"), error));
    }
    return hardware;
}

TransformResult<void> LibavTransform::encode(AVFrame& frame) {
    if (int error = avcodec_send_frame(context_.get(), &frame); error < 0) {
        return std::unexpected(libav_error(what("encode"), error));
    }
    while (true) {
        int error = avcodec_receive_packet(context_.get(), packet_.get());
        if (error == AVERROR(EAGAIN) || error == AVERROR_EOF)
            return {};
        if (error < 0)
            return std::unexpected(libav_error(what("encode"), error));
        MediaSample unit;
        unit.bytes.assign(packet_->data, packet_->data + packet_->size);
        if (packet_->pts != AV_NOPTS_VALUE)
            unit.time = packet_->pts;
        if (packet_->duration > 0)
            unit.duration = packet_->duration;
        av_packet_unref(packet_.get());
        ready_.push_back(std::move(unit));
        if (description_.asynchronous)
            post_event(MediaEventType::transform_have_output);
    }
}

TransformResult<void> LibavTransform::encode_input(std::shared_ptr<const MediaSample> sample) {
    if (reopen_pending_) {
        if (auto reopened = open_encoder(*output_type_); !reopened)
            return reopened;
        reopen_pending_ = false;
    }
    const std::optional<std::int64_t> time = sample->time;
    auto frame = input_frame(std::move(sample));
    if (!frame)
        return std::unexpected(frame.error());
    (*frame)->pts = time.value_or(AV_NOPTS_VALUE);
    if (force_key_frame_) {
        (*frame)->pict_type = AV_PICTURE_TYPE_I;
        force_key_frame_ = false;
    }
    if (description_.asynchronous)
        input_requests_ -= 1;
    auto encoded = encode(**frame);
    if (description_.asynchronous) {
        input_requests_ += 1;
        post_event(MediaEventType::transform_need_input);
    }
    return encoded;
}

void LibavTransform::close_encoder() {
    context_.reset();
    planar_.reset();
    device_.reset();
    events_.clear();
}

} // namespace

std::unique_ptr<EncoderTransform> make_transform(const TransformDescription& description) {
    route_libav_log();
    return std::make_unique<LibavTransform>(description);
}

} // namespace nolt::libav
