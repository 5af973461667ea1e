// Video pipeline speed at 1920 x 1080, each figure against a reference measured in the same
// run, printed as ratios at the end:
//   conversion / memcpy of the BGRA picture           goal <= 1.0
//   conversion / libswscale BGRA -> NV12              goal <= 0.4
//   scaled conversion / libswscale, same scaling      goal <= 1.0
//   I_PCM key picture / memcpy of its output          goal <= 1.5
//   large allocations per frame in steady state       goal 0

#include "platform/clock.h"
#include "video/byte_buffer.h"
#include "video/encoders/pcm_encoder.h"
#include "video/pixels/conversion.h"
#include "video/pixels/test_pattern_source.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

// --- Counting large allocations -------------------------------------------------------------

namespace {
constexpr std::size_t large_allocation = 64 * 1024;
std::atomic<bool> counting{false};
std::atomic<std::size_t> large_allocations{0};

void* counted_allocation(std::size_t size) {
    if (counting.load(std::memory_order_relaxed) && size >= large_allocation) {
        large_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size) {
    return counted_allocation(size);
}
void* operator new[](std::size_t size) {
    return counted_allocation(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace nolt {
namespace {

constexpr std::uint64_t width = 1920;
constexpr std::uint64_t height = 1080;
constexpr std::uint64_t scaled_width = 1280;
constexpr std::uint64_t scaled_height = 720;

const std::vector<std::uint8_t>& bgra_picture() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(4 * width * height);
        std::uint32_t state = 12345;
        for (std::size_t y = 0; y < height; ++y) {
            for (std::size_t x = 0; x < width; ++x) {
                state = state * 1664525 + 1013904223;
                std::uint8_t* p = b.data() + 4 * (y * width + x);
                p[0] = static_cast<std::uint8_t>(x / 8 + (state >> 28));
                p[1] = static_cast<std::uint8_t>(y / 5 + (state >> 29));
                p[2] = static_cast<std::uint8_t>((x + y) / 11);
                p[3] = 255;
            }
        }
        return b;
    }();
    return bytes;
}

BgraImage source_image() {
    return {bgra_picture(), width, height, 4 * width};
}

VideoFrame frame_of(std::uint64_t w, std::uint64_t h) {
    VideoFrame frame{ByteBuffer(nv12_byte_size(w, h)), w, h};
    std::memset(frame.nv12.data(), 128, frame.nv12.size());
    return frame;
}

void BM_MemcpyBgra(benchmark::State& state) {
    const auto& src = bgra_picture();
    std::vector<std::uint8_t> dst(src.size(), 1);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyBgra)->Unit(benchmark::kMicrosecond);

void BM_Convert(benchmark::State& state) {
    VideoFrame target = frame_of(width, height);
    const BgraImage source = source_image();
    for (auto _ : state) {
        bgra_to_nv12(source, target);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Convert)->Unit(benchmark::kMicrosecond);

void BM_ConvertScaled(benchmark::State& state) {
    VideoFrame target = frame_of(scaled_width, scaled_height);
    const BgraImage source = source_image();
    for (auto _ : state) {
        bgra_to_nv12(source, target);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ConvertScaled)->Unit(benchmark::kMicrosecond);

struct SwsFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

void swscale(benchmark::State& state, std::uint64_t tw, std::uint64_t th) {
    std::unique_ptr<SwsContext, SwsFree> context(
        sws_getContext(width, height, AV_PIX_FMT_BGRA, static_cast<int>(tw), static_cast<int>(th),
                       AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!context) {
        state.SkipWithError("sws_getContext failed");
        return;
    }
    // Full-range RGB in, limited-range BT.709 out, as our conversion does.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(context.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    VideoFrame target = frame_of(tw, th);
    const std::uint8_t* src[4] = {bgra_picture().data(), nullptr, nullptr, nullptr};
    const int src_stride[4] = {static_cast<int>(4 * width), 0, 0, 0};
    std::uint8_t* dst[4] = {target.nv12.data(), target.nv12.data() + tw * th, nullptr, nullptr};
    const int dst_stride[4] = {static_cast<int>(tw), static_cast<int>(tw), 0, 0};
    for (auto _ : state) {
        sws_scale(context.get(), src, src_stride, 0, static_cast<int>(height), dst, dst_stride);
        benchmark::ClobberMemory();
    }
}

void BM_Swscale(benchmark::State& state) {
    swscale(state, width, height);
}
BENCHMARK(BM_Swscale)->Unit(benchmark::kMicrosecond);

void BM_SwscaleScaled(benchmark::State& state) {
    swscale(state, scaled_width, scaled_height);
}
BENCHMARK(BM_SwscaleScaled)->Unit(benchmark::kMicrosecond);

VideoFrame nv12_picture() {
    VideoFrame frame = frame_of(width, height);
    bgra_to_nv12(source_image(), frame);
    return frame;
}

void BM_PcmKeyPicture(benchmark::State& state) {
    const VideoFrame frame = nv12_picture();
    PcmEncoder encoder(width, height, 60);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto units = encoder.encode(frame, 1, true);
        bytes = units->front().bytes.size();
        benchmark::DoNotOptimize(units->front().bytes.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PcmKeyPicture)->Unit(benchmark::kMicrosecond);

void BM_MemcpyPcmOutput(benchmark::State& state) {
    const VideoFrame frame = nv12_picture();
    PcmEncoder encoder(width, height, 60);
    const auto units = encoder.encode(frame, 1, true);
    const ByteBuffer& unit = units->front().bytes;
    std::vector<std::uint8_t> dst(unit.size(), 1);
    for (auto _ : state) {
        std::memcpy(dst.data(), unit.data(), unit.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyPcmOutput)->Unit(benchmark::kMicrosecond);

// One stream's work per frame: a test-pattern picture, a captured picture converted into a
// pooled frame, both encoded as key pictures, the units dropped after delivery.
double large_allocations_per_frame() {
    TestPatternSource pattern(1, system_clock());
    (void)pattern.configure(width, height, 1'000'000); // due at once: no pacing waits
    PcmEncoder encoder(width, height, 60);
    BufferPool capture_pool;
    const BgraImage source = source_image();
    const auto one_frame = [&] {
        auto next = pattern.next_frame(std::chrono::milliseconds(10));
        if (next && *next)
            (void)encoder.encode(*(*next)->frame, 1, true);
        auto captured = std::make_shared<VideoFrame>(
            VideoFrame{capture_pool.acquire(nv12_byte_size(width, height)), width, height});
        bgra_to_nv12(source, *captured);
        (void)encoder.encode(*captured, 2, true);
    };
    for (int i = 0; i < 5; ++i)
        one_frame(); // warm-up: pools and tables fill
    constexpr int frames = 30;
    large_allocations = 0;
    counting = true;
    for (int i = 0; i < frames; ++i)
        one_frame();
    counting = false;
    return static_cast<double>(large_allocations.load()) / frames;
}

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratio(const char* what, const std::string& a, const std::string& b,
                     double goal) const {
        const auto x = times_.find(a);
        const auto y = times_.find(b);
        if (x == times_.end() || y == times_.end() || y->second <= 0)
            return;
        const double ratio = x->second / y->second;
        std::printf("%-52s %6.3f  (goal <= %.1f) %s\n", what, ratio, goal,
                    ratio <= goal ? "ok" : "MISSED");
    }

  private:
    std::map<std::string, double> times_;
};

} // namespace
} // namespace nolt

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    nolt::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios (1920x1080; scaled to 1280x720):\n");
    reporter.print_ratio("conversion / memcpy of the BGRA picture", "BM_Convert", "BM_MemcpyBgra",
                         1.0);
    reporter.print_ratio("conversion / libswscale", "BM_Convert", "BM_Swscale", 0.4);
    reporter.print_ratio("scaled conversion / libswscale scaled", "BM_ConvertScaled",
                         "BM_SwscaleScaled", 1.0);
    reporter.print_ratio("I_PCM key picture / memcpy of its output", "BM_PcmKeyPicture",
                         "BM_MemcpyPcmOutput", 1.5);
    const double allocations = nolt::large_allocations_per_frame();
    std::printf("%-52s %6.3f  (goal 0) %s\n", "large allocations (>= 64 KiB) per frame",
                allocations, allocations == 0 ? "ok" : "MISSED");
    benchmark::Shutdown();
    return 0;
}
