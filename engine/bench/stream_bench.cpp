// The whole stream path: what the engine's CPU costs per delivered frame while a headset streams
// a test display, against a plain pipeline doing the same work on the same pictures at the same
// time, and how long a picture takes from capture to arrival at the headset.
//
// For H.264 and HEVC (NOLT_ENCODER=software) at 1280x720 and 1920x1080 and for the I_PCM
// encoder (NOLT_ENCODER=pcm), all at 60 fps:
//   engine       the real nolt-engine, headless; a Python headset (stream_bench_client.py, over
//                the test client of engine/tests/e2e/lib) pairs, streams for a few seconds and
//                reads the engine's utime and stime from /proc around that window, and each
//                record's capture time against its own clock at arrival.
//   plain        run in this process during the same window: libavcodec libx264
//                ultrafast/zerolatency with one thread (libx265 ultrafast/zerolatency,
//                pools=none, frame-threads=1), the engine's bit rate, no B-frames, then
//                AES-256-GCM sealing of each unit with OpenSSL. For I_PCM: a copy of each unit
//                that the engine's I_PCM writer makes of the pictures, and its sealing.
//   plain+cabac  H.264 only: the same with CABAC, which the engine asks libx264 for and
//                ultrafast leaves off; engine / plain+cabac is what the engine adds on top of
//                the encoder it configures.
//   engine-enc   H.264 and I_PCM: the engine's own encoder, chosen and set up as the engine
//                does, in this process on the same pictures, each unit sealed. Against
//                plain+cabac it shows what the engine's encoding code costs; against the engine,
//                what the rest of the engine (its threads, waits, socket) adds.
// Pictures are the test display's own (same label, size, moving block and clock line). It
// prints latency p50/p99, CPU per frame in ms (user+system), context switches per frame, the
// engine's stream thread apart, and the ratio engine / each pipeline. It asserts nothing.
// Load on the machine shows in the figures, and so does where a thread ran: each case starts
// with the spread between this machine's slowest and fastest processor on the same work.
//
// Run (a release build):
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
//   cmake --build build-rel --target stream_bench
//   build-rel/engine/bench/stream_bench [seconds per case, default 5] [case filter, e.g. "h264
//   1920"]
// NOLT_ENGINE_BIN runs another engine binary than the one built alongside.

#include "core/unique_fd.h"
#include "video/encoders/pcm_encoder.h"
#include "video/encoders/selection_transform.h"
#include "video/pixels/test_pattern_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace nolt;

constexpr std::uint64_t fps = 60;
constexpr std::size_t picture_count = 30;

struct Case {
    std::string codec;   // "h264" or "hevc"
    std::string encoder; // NOLT_ENCODER
    std::uint64_t width;
    std::uint64_t height;
};

struct CpuTime {
    double user = 0; // seconds
    double system = 0;
};

// RUSAGE_SELF for a whole pipeline (libx265 runs threads of its own), RUSAGE_THREAD for the
// part of one thread's work that is measured.
CpuTime cpu_time(int who = RUSAGE_SELF) {
    rusage usage{};
    getrusage(who, &usage);
    auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// CPU seconds of the calling thread, exact at any moment. getrusage's figure for a running
// thread is only brought up to date at a clock tick or a context switch: read before a sleep
// it misses the work since then, which the reading after the wake-up would then count as the
// sleep's. Differences over parts of a picture's handling are taken from this clock.
double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Context switches of the calling thread, voluntary or not. On a virtual machine each one can
// cost as much CPU as a picture's encoding, so they are counted beside the CPU time.
std::uint64_t thread_switches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<std::uint64_t>(usage.ru_nvcsw + usage.ru_nivcsw);
}

struct EngineRun {
    std::uint64_t frames = 0;
    CpuTime cpu;
    double seconds = 0;
    int threads = 0;
    std::vector<double> latency_us;
    std::uint64_t bitrate_kbps = 0;
    std::uint32_t serial = 0;
    std::uint64_t bytes = 0;
    std::uint64_t switches = 0; // all of the engine's threads
    double stream_cpu = 0;      // seconds, the stream thread alone
};

// The client's lines: "stream SERIAL KBPS" once the stream runs (`on_stream` prepares the
// plain pipelines), "measuring" when its window opens (`on_window` starts them), then the
// JSON result (the plain pipelines stop).
std::optional<EngineRun>
run_engine(const Case& c, double seconds,
           const std::function<void(std::uint32_t, std::uint64_t)>& on_stream,
           const std::function<void()>& on_window) {
    const char* engine = std::getenv("NOLT_ENGINE_BIN");
    const std::string command = fmt::format(
        "/usr/bin/python3 '{}/stream_bench_client.py' --engine '{}' --lib '{}' --encoder {} "
        "--codec {} --width {} --height {} --fps {} --seconds {}",
        NOLT_BENCH_DIR, engine != nullptr ? engine : NOLT_ENGINE_PATH, NOLT_E2E_LIB, c.encoder,
        c.codec, c.width, c.height, fps, seconds);
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (pipe == nullptr)
        return std::nullopt;
    std::string line;
    std::optional<nlohmann::json> result;
    for (int ch = 0; (ch = std::fgetc(pipe.get())) != EOF;) {
        if (ch != '\n') {
            line.push_back(static_cast<char>(ch));
            continue;
        }
        std::uint32_t serial = 0;
        std::uint64_t kbps = 0;
        if (std::sscanf(line.c_str(), "stream %u %lu", &serial, &kbps) == 2) {
            on_stream(serial, kbps);
        } else if (line == "measuring") {
            on_window();
        } else if (auto parsed = nlohmann::json::parse(line, nullptr, false); parsed.is_object()) {
            result = std::move(parsed);
        } else {
            fmt::print(stderr, "client: {}\n", line);
        }
        line.clear();
    }
    if (!result)
        return std::nullopt;
    const nlohmann::json& parsed = *result;
    EngineRun run;
    run.frames = parsed["frames"].get<std::uint64_t>();
    run.cpu = {parsed["utime"].get<double>(), parsed["stime"].get<double>()};
    run.seconds = parsed["seconds"].get<double>();
    run.threads = parsed["threads"].get<int>();
    run.latency_us = parsed["latency_us"].get<std::vector<double>>();
    run.bitrate_kbps = parsed["bitrate_kbps"].get<std::uint64_t>();
    run.serial = parsed["serial"].get<std::uint32_t>();
    run.bytes = parsed["bytes"].get<std::uint64_t>();
    run.switches = parsed["switches"].get<std::uint64_t>();
    run.stream_cpu = parsed["stream_cpu"].get<double>();
    return run;
}

// The test display's pictures, as its source draws them one after the other.
std::vector<VideoFrame> test_pictures(const Case& c, std::uint32_t serial) {
    const VideoFrame background = draw_test_background(c.width, c.height, serial);
    std::vector<VideoFrame> pictures;
    std::uint64_t unix_us = 1'700'000'000'000'000;
    for (std::size_t n = 0; n < picture_count; ++n) {
        VideoFrame picture{ByteBuffer::copy_of(background.nv12), c.width, c.height};
        draw_test_overlay(picture, n, unix_us);
        unix_us += 1'000'000 / fps;
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

// AES-256-GCM of one unit per call, nonce from a counter, as a record is sealed.
class Sealer {
  public:
    Sealer() : context_(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
        std::array<unsigned char, 32> key{};
        RAND_bytes(key.data(), key.size());
        EVP_EncryptInit_ex(context_.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
    }

    void seal(const std::uint8_t* data, std::size_t size) {
        std::array<unsigned char, 12> nonce{};
        for (int i = 0; i < 8; ++i)
            nonce[4 + i] = static_cast<unsigned char>(counter_ >> (56 - 8 * i));
        ++counter_;
        out_.resize(size + 16);
        int written = 0;
        EVP_EncryptInit_ex(context_.get(), nullptr, nullptr, nullptr, nonce.data());
        EVP_EncryptUpdate(context_.get(), out_.data(), &written, data, static_cast<int>(size));
        int final_written = 0;
        EVP_EncryptFinal_ex(context_.get(), out_.data() + written, &final_written);
        EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_GCM_GET_TAG, 16, out_.data() + size);
    }

    // The last sealed unit.
    std::span<const unsigned char> sealed() const { return out_; }

  private:
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> context_;
    std::vector<unsigned char> out_;
    std::uint64_t counter_ = 0;
};

struct FramePtrDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FramePtrDeleter>;

// The pictures in the layout the encoder takes: NV12 as they are, or planar for libx265.
std::vector<FramePtr> encoder_pictures(const std::vector<VideoFrame>& pictures, bool planar) {
    std::vector<FramePtr> frames;
    for (const VideoFrame& picture : pictures) {
        FramePtr frame(av_frame_alloc());
        frame->format = planar ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
        frame->width = static_cast<int>(picture.width);
        frame->height = static_cast<int>(picture.height);
        av_frame_get_buffer(frame.get(), 0);
        const std::uint8_t* luma = picture.nv12.data();
        const std::uint8_t* chroma = luma + picture.width * picture.height;
        for (std::uint64_t y = 0; y < picture.height; ++y)
            std::memcpy(frame->data[0] + y * frame->linesize[0], luma + y * picture.width,
                        picture.width);
        for (std::uint64_t y = 0; y < picture.height / 2; ++y) {
            const std::uint8_t* row = chroma + y * picture.width;
            if (!planar) {
                std::memcpy(frame->data[1] + y * frame->linesize[1], row, picture.width);
                continue;
            }
            for (std::uint64_t x = 0; x < picture.width / 2; ++x) {
                frame->data[1][y * frame->linesize[1] + x] = row[2 * x];
                frame->data[2][y * frame->linesize[2] + x] = row[2 * x + 1];
            }
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

struct PlainRun {
    std::uint64_t frames = 0;
    CpuTime cpu;        // the whole run: the work, the waits, and what is left out
    double wait = 0;    // seconds spent waiting for each picture's turn and waking up
    double outside = 0; // seconds of steps that are not the pipeline's (the I_PCM writer)
    std::uint64_t bytes = 0;
    std::uint64_t switches = 0;

    double pipeline_seconds() const { return cpu.user + cpu.system - outside; }
    double work_seconds() const { return pipeline_seconds() - wait; }
};

// One plain pipeline: made ready before the engine's window opens, then run on a thread of its
// own until the window closes, so both meet the same load on the machine.
// Paced at the stream's rate like the engine: like it, the pipeline waits for each picture and
// wakes up for it, and its caches have gone cold meanwhile. The ratio is given against the
// whole pipeline and, as a second figure, against its work alone (without the waits).
class PlainPipeline {
  public:
    virtual ~PlainPipeline() = default;

    void run(std::stop_token stop) {
        const int who = counts_whole_process() ? RUSAGE_SELF : RUSAGE_THREAD;
        const CpuTime before = cpu_time(who);
        const std::uint64_t switches = thread_switches();
        work(stop);
        const CpuTime after = cpu_time(who);
        run_.switches = thread_switches() - switches;
        run_.cpu = {after.user - before.user, after.system - before.system};
    }

    const PlainRun& result() const { return run_; }

  protected:
    // One picture after the other until `stop`, each after `pace`.
    virtual void work(std::stop_token stop) = 0;
    // libx265 runs a thread of its own even with one frame thread: its pipeline counts the
    // process then (nothing else of it works meanwhile).
    virtual bool counts_whole_process() const { return false; }

    // Waits for picture `n`'s turn; what that costs is counted apart.
    void pace(std::uint64_t n) {
        if (n == 0)
            start_ = std::chrono::steady_clock::now();
        const double before = thread_cpu_seconds();
        std::this_thread::sleep_until(start_ + n * std::chrono::microseconds(1'000'000 / fps));
        run_.wait += thread_cpu_seconds() - before;
    }

    // Adds what `step` costs to the share left out of the measured work.
    template <typename Step> auto leave_out(Step&& step) {
        const double before = thread_cpu_seconds();
        auto result = step();
        run_.outside += thread_cpu_seconds() - before;
        return result;
    }

    PlainRun run_;

  private:
    std::chrono::steady_clock::time_point start_;
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)>;

// libavcodec, one picture after the other, then sealing of each unit.
class PlainCodecPipeline final : public PlainPipeline {
  public:
    static std::unique_ptr<PlainCodecPipeline> open(const Case& c,
                                                    const std::vector<VideoFrame>& pictures,
                                                    std::uint64_t bitrate_kbps, bool cabac) {
        const bool hevc = c.codec == "hevc";
        const AVCodec* codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
        if (codec == nullptr)
            return nullptr;
        CodecContextPtr context(avcodec_alloc_context3(codec),
                                [](AVCodecContext* p) { avcodec_free_context(&p); });
        const std::int64_t bps = static_cast<std::int64_t>(bitrate_kbps) * 1000;
        context->width = static_cast<int>(c.width);
        context->height = static_cast<int>(c.height);
        context->time_base = AVRational{1, static_cast<int>(fps)};
        context->framerate = AVRational{static_cast<int>(fps), 1};
        context->pix_fmt = hevc ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
        context->max_b_frames = 0;
        context->gop_size = 36000;
        context->bit_rate = bps;
        context->rc_max_rate = bps;
        context->rc_buffer_size = static_cast<int>(bps / 2);
        context->thread_count = 1;
        av_opt_set(context->priv_data, "preset", "ultrafast", 0);
        av_opt_set(context->priv_data, "tune", "zerolatency", 0);
        if (cabac)
            av_opt_set(context->priv_data, "coder", "cabac", 0);
        if (hevc) {
            av_opt_set(context->priv_data, "x265-params",
                       "log-level=error:pools=none:frame-threads=1:bframes=0", 0);
        }
        if (avcodec_open2(context.get(), codec, nullptr) < 0)
            return nullptr;
        return std::unique_ptr<PlainCodecPipeline>(
            new PlainCodecPipeline(std::move(context), encoder_pictures(pictures, hevc), hevc));
    }

  private:
    bool counts_whole_process() const override { return hevc_; }

    void work(std::stop_token stop) override {
        std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(
            av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
        for (std::uint64_t n = 0; !stop.stop_requested(); ++n) {
            pace(n);
            AVFrame* frame = pictures_[n % pictures_.size()].get();
            frame->pts = static_cast<std::int64_t>(n);
            frame->pict_type = n == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
            if (avcodec_send_frame(context_.get(), frame) < 0)
                break;
            while (avcodec_receive_packet(context_.get(), packet.get()) == 0) {
                sealer_.seal(packet->data, static_cast<std::size_t>(packet->size));
                run_.bytes += static_cast<std::uint64_t>(packet->size);
                ++run_.frames;
                av_packet_unref(packet.get());
            }
        }
    }

    PlainCodecPipeline(CodecContextPtr context, std::vector<FramePtr> pictures, bool hevc)
        : context_(std::move(context)), pictures_(std::move(pictures)), hevc_(hevc) {}

    CodecContextPtr context_;
    std::vector<FramePtr> pictures_;
    bool hevc_;
    Sealer sealer_;
};

// A loopback TCP connection whose far end a thread of its own drains, as the headset reads the
// engine's records: on loopback the kernel's receive work for a write is done in the writer's
// time, as it is for the engine's writes.
class LoopbackDrain {
  public:
    static std::unique_ptr<LoopbackDrain> open() {
        UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* generic = reinterpret_cast<sockaddr*>(&address);
        if (!listener.valid() || ::bind(listener.get(), generic, sizeof address) != 0 ||
            ::listen(listener.get(), 1) != 0 ||
            ::getsockname(listener.get(), generic, &length) != 0)
            return nullptr;
        UniqueFd writer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!writer.valid() || ::connect(writer.get(), generic, sizeof address) != 0)
            return nullptr;
        UniqueFd reader(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!reader.valid())
            return nullptr;
        const int one = 1;
        ::setsockopt(writer.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return std::unique_ptr<LoopbackDrain>(
            new LoopbackDrain(std::move(writer), std::move(reader)));
    }

    ~LoopbackDrain() {
        ::shutdown(writer_.get(), SHUT_WR); // the drain reads to the end, then stops
    }

    bool write(std::span<const unsigned char> bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::send(writer_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (written < 0 && errno == EINTR)
                continue;
            if (written < 0)
                return false;
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
        return true;
    }

  private:
    LoopbackDrain(UniqueFd writer, UniqueFd reader)
        : writer_(std::move(writer)), drain_([fd = std::move(reader)] {
              std::vector<unsigned char> buffer(std::size_t{1} << 20);
              while (::recv(fd.get(), buffer.data(), buffer.size(), 0) > 0) {
              }
          }) {}

    UniqueFd writer_;
    std::jthread drain_; // joined after the writer's end is shut down
};

// The engine's own I_PCM writer makes the units of the same pictures (not measured); a copy
// of each and its sealing is measured (with the pacing), right after the unit is written, as
// the engine meets it.
class PlainPcmPipeline final : public PlainPipeline {
  public:
    // With `drain`, each sealed unit is also written to it.
    PlainPcmPipeline(const Case& c, std::vector<VideoFrame> pictures,
                     std::unique_ptr<LoopbackDrain> drain = nullptr)
        : encoder_(make_pcm_encoder(c.width, c.height, fps)), pictures_(std::move(pictures)),
          drain_(std::move(drain)) {}

  private:
    void work(std::stop_token stop) override {
        std::vector<std::uint8_t> copy;
        for (std::uint64_t n = 0; !stop.stop_requested(); ++n) {
            pace(n);
            auto chunks = leave_out(
                [&] { return encoder_->encode(pictures_[n % pictures_.size()], n + 1, n == 0); });
            if (!chunks)
                break;
            for (const auto& chunk : *chunks) {
                copy.resize(chunk.bytes.size());
                std::memcpy(copy.data(), chunk.bytes.data(), chunk.bytes.size());
                sealer_.seal(copy.data(), copy.size());
                if (drain_ != nullptr && !drain_->write(sealer_.sealed()))
                    return;
                run_.bytes += chunk.bytes.size();
                ++run_.frames;
            }
        }
    }

    std::unique_ptr<VideoEncoder> encoder_;
    std::vector<VideoFrame> pictures_;
    Sealer sealer_;
    std::unique_ptr<LoopbackDrain> drain_; // declared last: ends before what it writes from
};

// The engine's own encoder, chosen as the engine chooses it for the case, on the same pictures
// in this process, each unit sealed: what the engine's encoding path costs without the rest of
// the engine (its threads, sockets, picture source). Not for HEVC, whose encoder runs threads
// of its own that the process count would mix with the other pipelines.
class EngineEncoderPipeline final : public PlainPipeline {
  public:
    static std::unique_ptr<EngineEncoderPipeline>
    open(const Case& c, const std::vector<VideoFrame>& pictures, std::uint64_t bitrate_kbps) {
        ::setenv("NOLT_ENCODER", c.encoder.c_str(), 1);
        auto encoder = choose_encoder(Codec::h264, c.width, c.height, fps, bitrate_kbps, false);
        if (!encoder)
            return nullptr;
        std::vector<SharedFrame> shared;
        for (const VideoFrame& picture : pictures) {
            shared.push_back(std::make_shared<const VideoFrame>(
                VideoFrame{ByteBuffer::copy_of(picture.nv12), picture.width, picture.height}));
        }
        return std::unique_ptr<EngineEncoderPipeline>(
            new EngineEncoderPipeline(std::move(*encoder), std::move(shared)));
    }

  private:
    EngineEncoderPipeline(std::unique_ptr<VideoEncoder> encoder, std::vector<SharedFrame> pictures)
        : encoder_(std::move(encoder)), pictures_(std::move(pictures)) {}

    void work(std::stop_token stop) override {
        const auto start = std::chrono::steady_clock::now();
        for (std::uint64_t n = 0; !stop.stop_requested(); ++n) {
            pace(n);
            // Presentation times in microseconds since the start, as the stream thread stamps.
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start);
            const auto pts = static_cast<std::uint64_t>(elapsed.count()) + n + 1;
            auto chunks = encoder_->encode_shared(pictures_[n % pictures_.size()], pts, n == 0);
            if (!chunks)
                break;
            for (const EncodedChunk& chunk : *chunks) {
                sealer_.seal(chunk.bytes.data(), chunk.bytes.size());
                run_.bytes += chunk.bytes.size();
                ++run_.frames;
            }
        }
    }

    std::unique_ptr<VideoEncoder> encoder_;
    std::vector<SharedFrame> pictures_;
    Sealer sealer_;
};

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty())
        return 0;
    const auto index = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
}

double ms_per_frame(const CpuTime& cpu, std::uint64_t frames) {
    return 1000 * (cpu.user + cpu.system) / static_cast<double>(std::max<std::uint64_t>(frames, 1));
}

double per_frame(double amount, std::uint64_t frames) {
    return amount / static_cast<double>(std::max<std::uint64_t>(frames, 1));
}

// Bytes per frame: a pipeline that spends more bits also spends more CPU on them.
std::string bytes_text(std::uint64_t bytes, std::uint64_t frames) {
    return fmt::format("{:.0f} B/fr", frames > 0 ? static_cast<double>(bytes) / frames : 0.0);
}

std::string cpu_text(const CpuTime& cpu, std::uint64_t frames) {
    const double n = static_cast<double>(std::max<std::uint64_t>(frames, 1));
    return fmt::format("{:6.3f} ({:.3f}+{:.3f})", ms_per_frame(cpu, frames), 1000 * cpu.user / n,
                       1000 * cpu.system / n);
}

std::string case_name(const Case& c) {
    return fmt::format("{} {}x{}", c.encoder == "pcm" ? "i_pcm" : c.codec, c.width, c.height);
}

// The one-minute load average: with more runnable threads than cores, every figure is worse.
double load_average() {
    double load = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1)
            load = 0;
        std::fclose(file);
    }
    return load;
}

// How much slower the slowest processor of this machine runs a fixed piece of work than the
// fastest, right now. On a virtual machine whose processors share their cores with other
// guests this reaches 1.5 and changes by the minute: a pipeline's figure then depends on where
// it ran, and ratios closer than that spread do not tell two pipelines apart.
double processor_spread() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 0;
    std::vector<double> seconds;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        std::jthread([cpu, &seconds] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0)
                return;
            std::vector<std::uint8_t> bytes(std::size_t{4} << 20);
            const double before = thread_cpu_seconds();
            std::uint32_t sum = 0;
            for (int round = 0; round < 4; ++round) {
                for (std::uint8_t& byte : bytes) {
                    sum += byte ^ round;
                    byte = static_cast<std::uint8_t>(sum);
                }
            }
            seconds.push_back(thread_cpu_seconds() - before);
        }).join();
    }
    const auto [fastest, slowest] = std::minmax_element(seconds.begin(), seconds.end());
    if (seconds.empty() || *fastest <= 0)
        return 0;
    return *slowest / *fastest;
}

struct NamedPipeline {
    std::string name;
    std::unique_ptr<PlainPipeline> pipeline;
};

void run_case(const Case& c, double seconds) {
    const double spread = processor_spread();
    std::vector<NamedPipeline> plains;
    std::vector<std::jthread> threads;
    auto prepare = [&](std::uint32_t serial, std::uint64_t kbps) {
        auto pictures = test_pictures(c, serial);
        if (c.encoder == "pcm") {
            auto engine_encoder = EngineEncoderPipeline::open(c, pictures, kbps);
            std::vector<VideoFrame> copies;
            for (const VideoFrame& picture : pictures) {
                copies.push_back(
                    VideoFrame{ByteBuffer::copy_of(picture.nv12), picture.width, picture.height});
            }
            plains.push_back({"plain", std::make_unique<PlainPcmPipeline>(c, std::move(pictures))});
            // The engine also writes each record to the headset's connection.
            if (auto drain = LoopbackDrain::open()) {
                plains.push_back({"plain+send", std::make_unique<PlainPcmPipeline>(
                                                    c, std::move(copies), std::move(drain))});
            }
            plains.push_back({"engine-enc", std::move(engine_encoder)});
            return;
        }
        plains.push_back({"plain", PlainCodecPipeline::open(c, pictures, kbps, false)});
        // The engine asks libx264 for CABAC; the same pipeline with it shows what is overhead.
        if (c.codec == "h264") {
            plains.push_back({"plain+cabac", PlainCodecPipeline::open(c, pictures, kbps, true)});
            plains.push_back({"engine-enc", EngineEncoderPipeline::open(c, pictures, kbps)});
        }
    };
    auto start = [&] {
        for (auto& plain : plains) {
            if (plain.pipeline != nullptr)
                threads.emplace_back([&plain](std::stop_token stop) { plain.pipeline->run(stop); });
        }
    };
    auto engine = run_engine(c, seconds, prepare, start);
    threads.clear(); // asks each to stop and joins it
    if (!engine) {
        fmt::print("{:<16} engine run failed\n", case_name(c));
        return;
    }
    const double engine_ms = ms_per_frame(engine->cpu, engine->frames);
    fmt::print("{:<16} load {:4.1f}  processor spread {:4.2f}  {:>4} fr {:>2} thr  p50 {:5.2f} "
               "p99 {:6.2f} ms\n",
               case_name(c), load_average(), spread, engine->frames, engine->threads,
               percentile(engine->latency_us, 0.5) / 1000,
               percentile(engine->latency_us, 0.99) / 1000);
    fmt::print("  {:<12} {} {:>10} {:5.2f} sw/fr  (stream thread {:.3f})\n", "engine",
               cpu_text(engine->cpu, engine->frames), bytes_text(engine->bytes, engine->frames),
               per_frame(static_cast<double>(engine->switches), engine->frames),
               1000 * per_frame(engine->stream_cpu, engine->frames));
    for (const auto& plain : plains) {
        if (plain.pipeline == nullptr) {
            fmt::print("  {:<12} failed to start\n", plain.name);
            continue;
        }
        const PlainRun& run = plain.pipeline->result();
        const double pipeline_ms = 1000 * per_frame(run.pipeline_seconds(), run.frames);
        const double work_ms = 1000 * per_frame(run.work_seconds(), run.frames);
        fmt::print("  {:<12} {:6.3f} (work {:.3f}) {:>10} {:5.2f} sw/fr  ratio {:4.2f} (work "
                   "only {:4.2f})\n",
                   plain.name, pipeline_ms, work_ms, bytes_text(run.bytes, run.frames),
                   per_frame(static_cast<double>(run.switches), run.frames),
                   pipeline_ms > 0 ? engine_ms / pipeline_ms : 0.0,
                   work_ms > 0 ? engine_ms / work_ms : 0.0);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const std::string filter = argc > 2 ? argv[2] : "";
    const std::vector<Case> cases{
        {"h264", "software", 1280, 720}, {"h264", "software", 1920, 1080},
        {"hevc", "software", 1280, 720}, {"hevc", "software", 1920, 1080},
        {"h264", "pcm", 1280, 720},      {"h264", "pcm", 1920, 1080},
    };
    fmt::print("{} fps, {} s per case. Capture-to-arrival latency at the headset; CPU per "
               "delivered frame in ms, (user+system); context switches per frame; ratio = "
               "engine / that pipeline, run at the same time on the same pictures\n",
               fps, seconds);
    for (const Case& c : cases) {
        if (!filter.empty() && case_name(c).find(filter) == std::string::npos)
            continue;
        run_case(c, seconds);
    }
    return 0;
}
