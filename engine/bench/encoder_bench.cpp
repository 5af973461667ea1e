// The transform encoder over libx264 against libavcodec called directly with the same settings
// on the same pictures, at 1280x720 and 1920x1080. Prints the time ratio ours / direct
// (goal <= 1.1): what the transform layer costs on top of the encoder itself.

#include "platform/clock.h"
#include "platform/encoder_transform.h"
#include "platform/linux/libav_objects.h"
#include "video/encoders/transform_encoder.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace nolt;

constexpr std::uint64_t fps = 60;
constexpr int picture_count = 8;

std::uint64_t bitrate_kbps_for(std::uint64_t height) {
    return height >= 1080 ? 20000 : 10000;
}

// Pictures that move from one to the next, so the encoder does real prediction work.
std::vector<VideoFrame> make_pictures(std::uint64_t width, std::uint64_t height) {
    std::vector<VideoFrame> pictures;
    for (int index = 0; index < picture_count; ++index) {
        VideoFrame frame;
        frame.width = width;
        frame.height = height;
        frame.nv12 = ByteBuffer(nv12_byte_size(width, height));
        std::uint8_t* luma = frame.nv12.data();
        for (std::uint64_t y = 0; y < height; ++y) {
            for (std::uint64_t x = 0; x < width; ++x) {
                luma[y * width + x] =
                    static_cast<std::uint8_t>(16 + ((x * 3 + y * 2 + 8 * index) % 200));
            }
        }
        std::memset(luma + width * height, 128, width * height / 2);
        pictures.push_back(std::move(frame));
    }
    return pictures;
}

// Width and height come from the benchmark's two arguments. The pictures are built before the
// timed loop, so only encoding and unit counting are timed.
void BM_TransformEncoder(benchmark::State& state) {
    const auto width = static_cast<std::uint64_t>(state.range(0));
    const auto height = static_cast<std::uint64_t>(state.range(1));
    const auto pictures = make_pictures(width, height);
    auto encoder = create_mf_encoder(system_encoder_transforms(), system_clock(),
                                     {Codec::h264, width, height, fps, bitrate_kbps_for(height)},
                                     EncoderMode::software_only);
    // On failure the benchmark is skipped with the encoder's message. No time is then recorded for
    // this size, so main prints no ratio for it.
    if (!encoder) {
        state.SkipWithError(encoder.error().c_str());
        return;
    }
    // pts starts at 1, so the first encoded picture is pictures[1], and pts == 1 marks only the
    // first iteration. The direct benchmark follows the same numbering, so both sides see the same
    // pictures in the same order.
    std::uint64_t pts = 1;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto units = (*encoder)->encode(pictures[pts % picture_count], pts * 16667, pts == 1);
        if (!units) {
            state.SkipWithError(units.error().c_str());
            return;
        }
        // A call may return zero or more units. All of their bytes count toward the size figure.
        for (const auto& unit : *units)
            bytes += unit.bytes.size();
        ++pts;
    }
    // Average output per picture, for example 800000 bytes over 100 iterations gives 8 kbytes.
    // Comparing this figure shows whether both paths spend similar bits at the same bit rate.
    state.counters["kbytes/picture"] =
        static_cast<double>(bytes) / 1000.0 / static_cast<double>(state.iterations());
}

// The same encoder and settings as the Linux transform uses, without the transform layer.
libav::CodecContextPtr open_direct(std::uint64_t width, std::uint64_t height) {
    // If libavcodec has no libx264, the result is nullptr and the benchmark is skipped.
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr)
        return nullptr;
    libav::CodecContextPtr context(avcodec_alloc_context3(codec));
    const std::int64_t bps = static_cast<std::int64_t>(bitrate_kbps_for(height)) * 1000;
    context->width = static_cast<int>(width);
    context->height = static_cast<int>(height);
    context->time_base = AVRational{1, 10'000'000};
    context->framerate = AVRational{static_cast<int>(fps), 1};
    context->max_b_frames = 0;
    context->gop_size = 36000;
    context->sample_aspect_ratio = AVRational{1, 1};
    context->bit_rate = bps;
    context->rc_max_rate = bps;
    // The rate-control buffer holds half a second of the bit rate, for example 5000000 bits at
    // 10000 kbps.
    context->rc_buffer_size = static_cast<int>(bps / 2);
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    context->colorspace = AVCOL_SPC_BT709;
    context->color_range = AVCOL_RANGE_MPEG;
    context->pix_fmt = AV_PIX_FMT_NV12;
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(context->priv_data, "forced-idr", 1, 0);
    av_opt_set(context->priv_data, "coder", "cabac", 0);
    av_opt_set(context->priv_data, "profile", "high", 0);
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return nullptr;
    return context;
}

void BM_DirectLibavcodec(benchmark::State& state) {
    const auto width = static_cast<std::uint64_t>(state.range(0));
    const auto height = static_cast<std::uint64_t>(state.range(1));
    const auto pictures = make_pictures(width, height);
    auto context = open_direct(width, height);
    if (context == nullptr) {
        state.SkipWithError("libx264 did not open");
        return;
    }
    libav::FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_NV12;
    frame->width = static_cast<int>(width);
    frame->height = static_cast<int>(height);
    // av_frame_get_buffer may pad each plane's linesize beyond the width. That is why the copies
    // below go row by row rather than in one block.
    av_frame_get_buffer(frame.get(), 0);
    libav::PacketPtr packet(av_packet_alloc());
    std::int64_t pts = 1;
    std::size_t bytes = 0;
    for (auto _ : state) {
        // One copy of the picture into the encoder's frame, as the transform makes.
        av_frame_make_writable(frame.get());
        const VideoFrame& picture = pictures[pts % picture_count];
        for (std::uint64_t row = 0; row < height; ++row) {
            std::memcpy(frame->data[0] + row * frame->linesize[0],
                        picture.nv12.data() + row * width, width);
        }
        // The NV12 chroma plane starts at offset width*height. It has height/2 rows of width
        // bytes, each row holding interleaved U and V pairs.
        for (std::uint64_t row = 0; row < height / 2; ++row) {
            std::memcpy(frame->data[1] + row * frame->linesize[1],
                        picture.nv12.data() + width * height + row * width, width);
        }
        frame->pts = pts * 166670;
        frame->pict_type = pts == 1 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        avcodec_send_frame(context.get(), frame.get());
        // Drains every packet ready after this picture, until avcodec_receive_packet stops
        // returning 0.
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            bytes += static_cast<std::size_t>(packet->size);
            av_packet_unref(packet.get());
        }
        ++pts;
    }
    state.counters["kbytes/picture"] =
        static_cast<double>(bytes) / 1000.0 / static_cast<double>(state.iterations());
}

// main builds result names from these sizes. They must match the Args given to both benchmarks
// below.
const std::vector<std::vector<std::int64_t>> sizes = {{1280, 720}, {1920, 1080}};

// UseRealTime measures wall time and appends "/real_time" to run names, which main's lookup
// depends on.
BENCHMARK(BM_TransformEncoder)->ArgsProduct({{1280}, {720}})->Args({1920, 1080})->UseRealTime();
BENCHMARK(BM_DirectLibavcodec)->ArgsProduct({{1280}, {720}})->Args({1920, 1080})->UseRealTime();

// Keeps each benchmark's time per iteration (the median over repetitions when there are
// several: encoder threads make single runs noisy) for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // A per-iteration time is stored with emplace, so a repeated name keeps its first value. A
    // "median" aggregate then overwrites that value with operator[].
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Iteration)
                times.emplace(name, run.GetAdjustedRealTime());
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times[name] = run.GetAdjustedRealTime();
            }
        }
        // Passes the runs on so the usual console table is still printed.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    fmt::print("\n");
    for (const auto& size : sizes) {
        // Builds the suffix that the lookup appends to each benchmark name, for example
        // "/1280/720/real_time".
        const std::string suffix = fmt::format("/{}/{}/real_time", size[0], size[1]);
        auto ours = reporter.times.find("BM_TransformEncoder" + suffix);
        auto direct = reporter.times.find("BM_DirectLibavcodec" + suffix);
        // A size is skipped when either benchmark errored or was filtered out.
        if (ours == reporter.times.end() || direct == reporter.times.end())
            continue;
        // For example, 1.32 ms against 1.20 ms prints 1.100.
        fmt::print("encoder {}x{}: transform / direct libavcodec = {:.3f} (goal <= 1.1)\n", size[0],
                   size[1], ours->second / direct->second);
    }
    benchmark::Shutdown();
    return 0;
}
