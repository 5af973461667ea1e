// The Linux encoder transforms (libx264 through libavcodec, libx265 through its own API) driven
// by the transform encoder, judged by ffmpeg decoding what they produce.

#include "platform/linux/libav_transform.h"
#include "platform/linux/x265_transform.h"
#include "video/encoders/nal_units.h"
#include "video/encoders/pcm_encoder.h"
#include "video/encoders/selection_transform.h"
#include "video/encoders/transform_encoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

namespace nolt {
namespace {

using testing::IsEmpty;

// Both dimensions are even, as NV12's half-resolution chroma plane needs; every encoder and
// picture here uses this one size, and the size test below halves the width to provoke a refusal.
constexpr std::uint64_t width = 320;
constexpr std::uint64_t height = 240;

// A picture that moves with `index`, so that pictures in between are real predictions.
VideoFrame moving_frame(int index) {
    VideoFrame frame;
    frame.width = width;
    frame.height = height;
    // The buffer holds the width*height luma plane followed by the interleaved chroma plane, which
    // the second loop fills as width*height/2 bytes starting right after the luma.
    frame.nv12 = ByteBuffer(nv12_byte_size(width, height));
    std::uint8_t* luma = frame.nv12.data();
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            // A diagonal ramp that shifts four samples per index, so consecutive pictures differ
            // by motion the encoder can predict; the modulo keeps values in 16..215, e.g. x=3,
            // y=2, index=1 gives 16+9 = 25.
            luma[y * width + x] = static_cast<std::uint8_t>(16 + ((x + y + 4 * index) % 200));
        }
    }
    std::uint8_t* chroma = luma + width * height;
    // i is a byte offset stepping over chroma pairs and i/2 the pair number; the first byte of
    // each pair (Cb in NV12 order) moves with index and lands in 64..191, the second stays fixed
    // in 65..192.
    for (std::uint64_t i = 0; i < width * height / 2; i += 2) {
        chroma[i] = static_cast<std::uint8_t>(64 + (i / 2 + index) % 128);
        chroma[i + 1] = static_cast<std::uint8_t>(192 - (i / 2) % 128);
    }
    return frame;
}

// Noise: costly to code, so the bit rate shows in the unit sizes.
VideoFrame noise_frame(std::uint32_t seed) {
    VideoFrame frame;
    frame.width = width;
    frame.height = height;
    frame.nv12 = ByteBuffer(nv12_byte_size(width, height));
    for (auto& byte : frame.nv12) {
        // A linear congruential step; only the top byte is used, and the modulo puts every byte,
        // luma and chroma alike, in 16..235.
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(16 + (seed >> 24) % 220);
    }
    return frame;
}

struct Decoded {
    // Stays -1 when the pipe cannot be opened, so a test expecting 0 fails instead of passing on
    // empty output.
    int status = -1;
    std::string messages;
};

// ffmpeg decodes the elementary stream; any message on its error output is a fault.
Decoded decode_with_ffmpeg(const std::vector<EncodedChunk>& units, Codec codec) {
    // The process id and codec name in the file name keep concurrent test processes and the two
    // codecs from writing to the same file.
    const auto path = std::filesystem::temp_directory_path() /
                      fmt::format("nolt-libav-{}-{}.{}", ::getpid(), codec_name(codec),
                                  codec == Codec::h264 ? "h264" : "hevc");
    {
        // The inner scope closes the stream, so every unit is flushed to disk before ffmpeg reads
        // the file.
        std::ofstream out(path, std::ios::binary);
        for (const auto& unit : units) {
            out.write(reinterpret_cast<const char*>(unit.bytes.data()),
                      static_cast<std::streamsize>(unit.bytes.size()));
        }
    }
    // -v error limits ffmpeg to error messages and 2>&1 folds them into the pipe, so any text read
    // back counts as a decode fault; -f null decodes without writing output.
    const std::string command = fmt::format("ffmpeg -nostdin -v error -f {} -i '{}' -f null - 2>&1",
                                            codec == Codec::h264 ? "h264" : "hevc", path.string());
    Decoded decoded;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return decoded;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        decoded.messages += buffer;
    // pclose gives the shell's wait status, which is 0 only when ffmpeg exited normally with
    // status 0.
    decoded.status = ::pclose(pipe);
    std::filesystem::remove(path);
    return decoded;
}

// True when any NAL unit in the chunk has a type that is_keyframe_type accepts for the codec; used
// to check that only requested pictures are key pictures.
bool is_keyframe_unit(const EncodedChunk& unit, Codec codec) {
    const auto types = nal_unit_types(unit.bytes, codec);
    return std::ranges::any_of(types,
                               [&](std::uint8_t type) { return is_keyframe_type(type, codec); });
}

// Narrower than is_keyframe_unit: it looks only for instantaneous decoder refresh slices, type 5
// in H.264 and types 19 and 20 (IDR_W_RADL, IDR_N_LP) in HEVC.
bool has_idr(const EncodedChunk& unit, Codec codec) {
    const auto types = nal_unit_types(unit.bytes, codec);
    return std::ranges::any_of(types, [&](std::uint8_t type) {
        return codec == Codec::h264 ? type == 5 : (type == 19 || type == 20);
    });
}

// Asks the system's transforms for a software-only encoder at this size and 30 pictures a second;
// a failure is recorded with its error text and yields null, so callers ASSERT_NE before use.
std::unique_ptr<MfEncoder> software_encoder(Codec codec, std::uint64_t bitrate_kbps = 2000) {
    auto created =
        create_mf_encoder(system_encoder_transforms(), system_clock(),
                          {codec, width, height, 30, bitrate_kbps}, EncoderMode::software_only);
    // The ternary keeps error() from being read on success.
    EXPECT_TRUE(created.has_value()) << (created ? "" : created.error());
    return created ? std::move(*created) : nullptr;
}

class LibavTransformTest : public testing::TestWithParam<Codec> {};

TEST_P(LibavTransformTest, EncodesADecodableStreamWithForcedIdrPictures) {
    const Codec codec = GetParam();
    auto encoder = software_encoder(codec);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->name(), codec == Codec::h264 ? "x264 H.264 Encoder [software]"
                                                    : "x265 HEVC Encoder [software]");
    constexpr int frames = 12;
    constexpr int forced_at = 6;
    std::vector<EncodedChunk> units;
    std::vector<std::uint64_t> times;
    for (int i = 0; i < frames; ++i) {
        // Times are microseconds 33333 apart, 30 pictures a second; the check after the loop
        // recomputes the same formula.
        const std::uint64_t pts = 1 + static_cast<std::uint64_t>(i) * 33333;
        // The third argument asks for a key picture; only pictures 0 and forced_at ask.
        auto out = encoder->encode(moving_frame(i), pts, i == 0 || i == forced_at);
        ASSERT_TRUE(out.has_value()) << out.error();
        for (auto& unit : *out) {
            times.push_back(unit.pts_us);
            units.push_back(std::move(unit));
        }
    }
    // One unit per picture, in order, with the picture's time: no delay, no reordering.
    ASSERT_EQ(units.size(), static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        EXPECT_EQ(times[i], 1 + static_cast<std::uint64_t>(i) * 33333);
    }

    // The first unit must carry parameter sets with its IDR slice, or ffmpeg could not begin
    // decoding.
    const auto first_types = nal_unit_types(units[0].bytes, codec);
    EXPECT_TRUE(has_parameter_sets(first_types, codec));
    EXPECT_TRUE(has_idr(units[0], codec));
    for (int i = 1; i < frames; ++i) {
        const bool forced = i == forced_at;
        // Pictures not asked to be key must carry no key NAL type at all, so the encoder inserts
        // no key picture of its own within these twelve.
        EXPECT_EQ(is_keyframe_unit(units[i], codec), forced) << "picture " << i;
        if (forced) {
            EXPECT_TRUE(has_idr(units[i], codec));
            // The forced picture repeats the parameter sets, which is what lets the joined stream
            // below decode without the earlier units.
            EXPECT_TRUE(has_parameter_sets(nal_unit_types(units[i].bytes, codec), codec));
        }
    }

    const Decoded decoded = decode_with_ffmpeg(units, codec);
    EXPECT_EQ(decoded.status, 0);
    EXPECT_THAT(decoded.messages, IsEmpty());

    // A decoder joining at the forced key frame needs nothing before it.
    std::vector<EncodedChunk> joined;
    // Moves units forced_at..frames-1 out; the moved-from entries are not read again.
    for (int i = forced_at; i < frames; ++i)
        joined.push_back(std::move(units[i]));
    const Decoded late = decode_with_ffmpeg(joined, codec);
    EXPECT_EQ(late.status, 0);
    EXPECT_THAT(late.messages, IsEmpty());
}

// The transform reads a shared picture in place: the units are the same as from a copy of it,
// and the picture is let go once the call returns (a source reuses it).
TEST_P(LibavTransformTest, LentPicturesEncodeLikeCopiesAndAreLetGo) {
    const Codec codec = GetParam();
    auto copying = software_encoder(codec);
    auto lending = software_encoder(codec);
    ASSERT_NE(copying, nullptr);
    ASSERT_NE(lending, nullptr);
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t pts = 1 + static_cast<std::uint64_t>(i) * 33333;
        // The picture is held only by this pointer, so a use_count of 1 after both calls shows
        // that the lending encoder kept no reference.
        auto picture = std::make_shared<const VideoFrame>(moving_frame(i));
        // Both encoders get identical pictures and key requests (0 and 5), so the test expects
        // their units to match byte for byte.
        auto copied = copying->encode(*picture, pts, i == 0 || i == 5);
        auto lent = lending->encode_shared(picture, pts, i == 0 || i == 5);
        ASSERT_TRUE(copied.has_value()) << copied.error();
        ASSERT_TRUE(lent.has_value()) << lent.error();
        EXPECT_EQ(picture.use_count(), 1) << "picture " << i << " is still held";
        ASSERT_EQ(copied->size(), lent->size());
        for (std::size_t u = 0; u < copied->size(); ++u) {
            EXPECT_EQ((*copied)[u].bytes.to_vector(), (*lent)[u].bytes.to_vector())
                << "picture " << i << " unit " << u;
        }
    }
}

TEST_P(LibavTransformTest, PictureOfAnotherSizeFails) {
    auto encoder = software_encoder(GetParam());
    ASSERT_NE(encoder, nullptr);
    VideoFrame other;
    other.width = width / 2;
    other.height = height;
    // The buffer is sized for the smaller picture, so the refusal comes from the size differing
    // from the encoder's, not from a short buffer.
    other.nv12 = ByteBuffer(nv12_byte_size(other.width, other.height));
    auto out = encoder->encode(other, 1, true);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "frame size changed");
}

// The name generator turns each Codec into codec_name's text, giving test names such as
// Codecs/LibavTransformTest.X/h264.
INSTANTIATE_TEST_SUITE_P(Codecs, LibavTransformTest, testing::Values(Codec::h264, Codec::hevc),
                         [](const auto& info) { return std::string(codec_name(info.param)); });

// Codes `frames` noise pictures seeded seed, seed+1, ..., appends their units and returns their
// byte total; on a failed encode it records the failure and returns the total so far. Times come
// from the seed, so advancing seeds keep times rising: seed 30 starts at 1 + 30*33333 = 999991.
std::size_t encode_noise(MfEncoder& encoder, int frames, std::uint32_t seed,
                         std::vector<EncodedChunk>& units) {
    std::size_t total = 0;
    for (int i = 0; i < frames; ++i) {
        auto out = encoder.encode(noise_frame(seed + i), 1 + (seed + i) * 33333ull, false);
        EXPECT_TRUE(out.has_value()) << out.error();
        if (!out)
            return total;
        for (auto& unit : *out) {
            total += unit.bytes.size();
            units.push_back(std::move(unit));
        }
    }
    return total;
}

class LibavTransformRate : public testing::TestWithParam<Codec> {};

// kbit/s of `frames` pictures at 30 per second.
double kbps_of(std::size_t bytes, int frames) {
    // Bytes become bits, divided over frames/30 seconds; e.g. 112500 bytes over 30 pictures gives
    // 112500*8*30/30/1000 = 900 kbit/s.
    return static_cast<double>(bytes) * 8 * 30 / frames / 1000;
}

// Both software encoders change the rate in place: no new encoder, so no key picture after
// the first, and from half a second after a change on the stream runs near the new rate.
TEST_P(LibavTransformRate, BitRateChangesApplyInPlace) {
    const Codec codec = GetParam();
    // Starts at 4000 kbit/s, so the loop below tests a change down to 1000 and then up to 3000.
    auto encoder = software_encoder(codec, 4000);
    ASSERT_NE(encoder, nullptr);
    std::vector<EncodedChunk> units;
    (void)encode_noise(*encoder, 30, 0, units);
    std::uint32_t seed = 30;
    for (const std::uint64_t kbps : {1000u, 3000u}) {
        SCOPED_TRACE(testing::Message() << kbps << " kbit/s");
        // After each change 15 pictures (half a second) are coded and kept in units but left out
        // of the measured rate; the next 30 are measured, and the seed advances by 45 so every
        // picture is fresh noise with a later time.
        encoder->set_rate(kbps, 30);
        (void)encode_noise(*encoder, 15, seed, units);
        const double followed = kbps_of(encode_noise(*encoder, 30, seed + 15, units), 30);
        seed += 45;
        EXPECT_GT(followed, 0.5 * kbps);
        EXPECT_LT(followed, 1.5 * kbps);
    }
    // 30 + 2 * (15 + 30) = 120, one unit per picture.
    ASSERT_EQ(units.size(), 120u);
    EXPECT_TRUE(is_keyframe_unit(units[0], codec));
    // No picture after the first may be key, so a rate change that rebuilt the encoder and
    // restarted with a key picture fails here.
    for (std::size_t i = 1; i < units.size(); ++i)
        EXPECT_FALSE(is_keyframe_unit(units[i], codec)) << "picture " << i;
    const Decoded decoded = decode_with_ffmpeg(units, codec);
    EXPECT_EQ(decoded.status, 0);
    EXPECT_THAT(decoded.messages, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Codecs, LibavTransformRate, testing::Values(Codec::h264, Codec::hevc),
                         [](const auto& info) { return std::string(codec_name(info.param)); });

// Size, 30/1 frame rate and 2 Mbit/s average rate are fixed; calls below differ only in subtype.
MediaType hevc_type(MediaSubtype subtype) {
    MediaType type;
    type.set(MediaAttribute::subtype, subtype);
    type.set(MediaAttribute::frame_size, pack_ratio(width, height));
    type.set(MediaAttribute::frame_rate, pack_ratio(30, 1));
    type.set(MediaAttribute::avg_bitrate, std::uint32_t{2'000'000});
    return type;
}

// The software HEVC transform keeps the contract's refusals: wrong types, steps out of order,
// settings that cannot change while streaming, wrong samples, and everything after shutdown.
TEST(X265Transform, RefusesWhatTheContractRefuses) {
    auto transform = x265::make_transform();
    // Maps success to 0 and a failure to its HRESULT, so each refusal is checked by code.
    auto code_of = [](const TransformResult<void>& result) {
        return result ? 0u : result.error().hresult;
    };
    // An input type set before any output type is refused; the output type has to come first.
    EXPECT_EQ(code_of(transform->set_input_type(0, hevc_type(MediaSubtype::nv12), 0)),
              hresult::mf_e_transform_type_not_set);
    auto wrong = transform->set_output_type(0, hevc_type(MediaSubtype::h264), 0);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(transform_error_text(wrong.error()),
              "libx265 does not take this output type (0xC00D36B4)");
    ASSERT_TRUE(transform->set_output_type(0, hevc_type(MediaSubtype::hevc), 0));
    // With the HEVC output set, an HEVC input type is refused; NV12 is then accepted.
    EXPECT_EQ(code_of(transform->set_input_type(0, hevc_type(MediaSubtype::hevc), 0)),
              hresult::mf_e_invalidmediatype);
    ASSERT_TRUE(transform->set_input_type(0, hevc_type(MediaSubtype::nv12), 0));

    CodecApi& codec = *transform->codec_api();
    // gop_size is refused as an invalid request, an H.264-only setting as not implemented and a
    // zero mean bit rate as an invalid argument, while a nonzero mean rate is taken.
    EXPECT_EQ(code_of(codec.set_value(CodecProperty::gop_size, VariantUi4{60})),
              hresult::mf_e_invalidrequest);
    EXPECT_EQ(code_of(codec.set_value(CodecProperty::h264_cabac_enable, VariantBool{true})),
              hresult::e_notimpl);
    EXPECT_EQ(code_of(codec.set_value(CodecProperty::mean_bit_rate, VariantUi4{0})),
              hresult::e_invalidarg);
    EXPECT_TRUE(codec.set_value(CodecProperty::mean_bit_rate, VariantUi4{500'000}));
    EXPECT_EQ(code_of(transform->process_message(TransformMessage::set_d3d_manager)),
              hresult::e_notimpl);

    auto short_sample = std::make_shared<MediaSample>();
    short_sample->bytes.resize(100);
    auto refused = transform->process_input(0, short_sample, 0);
    ASSERT_FALSE(refused.has_value());
    // 100 bytes is far short of the 320*240*3/2 = 115200 bytes an NV12 picture of this size takes;
    // the message names the sample size and the picture format.
    EXPECT_EQ(refused.error().message, "an input sample of 100 bytes for a 320x240 NV12 picture");

    ASSERT_TRUE(transform->shutdown());
    OutputDataBuffer buffer;
    // After shutdown, output and the mean bit rate accepted before both answer mf_e_shutdown.
    EXPECT_EQ(code_of(transform->process_output(0, buffer)), hresult::mf_e_shutdown);
    EXPECT_EQ(code_of(codec.set_value(CodecProperty::mean_bit_rate, VariantUi4{500'000})),
              hresult::mf_e_shutdown);
}

// A system that lists one libavcodec encoder as its only hardware transform, with the
// device-manager step answered as given.
class OneHardwareTransformSystem final : public EncoderTransformSystem {
  public:
    using DeviceManagerStep = std::function<TransformResult<std::shared_ptr<DeviceManager>>()>;
    // The device-manager callback lets each test choose whether create_device_manager succeeds,
    // without touching the machine's devices.
    OneHardwareTransformSystem(libav::TransformDescription description,
                               DeviceManagerStep device_manager)
        : description_(std::move(description)), device_manager_(std::move(device_manager)) {}

    // Handed out by enum_transforms; activate builds a libav transform from its own copy of the
    // description.
    class Activate final : public TransformActivate {
      public:
        explicit Activate(libav::TransformDescription description)
            : description_(std::move(description)) {}
        TransformResult<std::u16string> friendly_name() override {
            return description_.friendly_name;
        }
        TransformResult<std::unique_ptr<EncoderTransform>> activate() override {
            return libav::make_transform(description_);
        }
        // Nothing to release: the object owns only a copy of the description.
        void shutdown_object() override {}

      private:
        libav::TransformDescription description_;
    };
    TransformResult<std::vector<std::unique_ptr<TransformActivate>>>
    enum_transforms(TransformCategory, std::uint32_t flags, MediaSubtype) override {
        std::vector<std::unique_ptr<TransformActivate>> found;
        // Listed only when the flags ask for hardware transforms; any other enumeration gets an
        // empty list.
        if ((flags & transform_enum::hardware) != 0)
            found.push_back(std::make_unique<Activate>(description_));
        return found;
    }
    TransformResult<std::shared_ptr<DeviceManager>> create_device_manager() override {
        return device_manager_();
    }

  private:
    libav::TransformDescription description_;
    DeviceManagerStep device_manager_;
};

// The asynchronous event protocol around a real encoder, as hardware encoders use it.
OneHardwareTransformSystem async_x264_system() {
    // The device-manager step always fails, so the libx264 transform must run without a device.
    return OneHardwareTransformSystem(
        {"libx264", u"x264 async", MediaSubtype::h264, false, true},
        []() -> TransformResult<std::shared_ptr<DeviceManager>> {
            return std::unexpected(TransformError{hresult::dxgi_error_unsupported, "none"});
        });
}

// The VAAPI transforms listed as if a GPU were present, to see how they fail without one.
OneHardwareTransformSystem listed_vaapi_system() {
    return OneHardwareTransformSystem(
        {"h264_vaapi", u"VAAPI H.264", MediaSubtype::h264, true, true},
        [] { return libav::LibavTransformSystem().create_device_manager(); });
}

TEST(LibavTransformAsync, EventDrivenEncodingDeliversEveryPicture) {
    auto system = async_x264_system();
    // hardware_only leaves the single listed libx264 transform as the only candidate.
    auto created = create_mf_encoder(system, system_clock(), {Codec::h264, width, height, 30, 2000},
                                     EncoderMode::hardware_only);
    ASSERT_TRUE(created.has_value()) << created.error();
    std::vector<EncodedChunk> units;
    for (int i = 0; i < 5; ++i) {
        auto out = (*created)->encode(moving_frame(i), 1 + i * 33333ull, i == 0);
        ASSERT_TRUE(out.has_value()) << out.error();
        for (auto& unit : *out)
            units.push_back(std::move(unit));
    }
    // Five pictures give five units, so each encode call returns its own picture's output even
    // through the event protocol.
    ASSERT_EQ(units.size(), 5u);
    EXPECT_TRUE(has_idr(units[0], Codec::h264));
    const Decoded decoded = decode_with_ffmpeg(units, Codec::h264);
    EXPECT_EQ(decoded.status, 0);
    EXPECT_THAT(decoded.messages, IsEmpty());
}

TEST(LibavTransformSelection, VaapiWithoutARenderDeviceIsRejectedBothWays) {
    // Skipped where a render device exists, since VAAPI could then open one and the expected
    // failure text would not appear.
    if (!libav::render_device_paths().empty())
        GTEST_SKIP() << "this machine has a render device";
    auto system = listed_vaapi_system();
    auto created = create_mf_encoder(system, system_clock(), {Codec::h264, width, height, 30, 2000},
                                     EncoderMode::hardware_only);
    ASSERT_FALSE(created.has_value());
    // The device-less try fails opening its own device, the second one getting a device.
    EXPECT_EQ(created.error(), "VAAPI H.264: no render device (/dev/dri/renderD*) (0x887A0004)");
}

TEST(LibavTransformSelection, HardwareOnlyFailsWithoutARenderDevice) {
    if (!libav::render_device_paths().empty())
        GTEST_SKIP() << "this machine has a render device";
    // "hardware" forces hardware selection, which finds nothing for either codec and yields a
    // message naming the codec twice.
    const EncoderChoiceContext context{"hardware", system_encoder_transforms(), system_clock(), {}};
    for (Codec codec : {Codec::h264, Codec::hevc}) {
        auto chosen = choose_encoder(context, codec, width, height, 30, 2000, false);
        ASSERT_FALSE(chosen.has_value());
        EXPECT_EQ(
            error_text(chosen.error()),
            fmt::format("unsupported: no usable {0} encoder: no {0} encoder MFT is registered",
                        codec_name(codec)));
    }
    // Without the override the same machine falls back to software.
    const EncoderChoiceContext automatic{
        std::nullopt, system_encoder_transforms(), system_clock(), {}};
    auto chosen = choose_encoder(automatic, Codec::h264, width, height, 30, 2000, false);
    ASSERT_TRUE(chosen.has_value()) << chosen.error().message;
    EXPECT_EQ((*chosen)->name(), "x264 H.264 Encoder [software]");

    // "pcm" selects the test encoder built by make_pcm_encoder instead of any transform.
    const EncoderChoiceContext pcm{"pcm", system_encoder_transforms(), system_clock(),
                                   make_pcm_encoder};
    auto test_encoder = choose_encoder(pcm, Codec::h264, width, height, 30, 2000, false);
    ASSERT_TRUE(test_encoder.has_value());
    EXPECT_EQ((*test_encoder)->name(), pcm_encoder_name);
}

TEST(LibavTransformSelection, ProbeFindsBothSoftwareCodecs) {
    // Probes the system's transforms; both codec names must be found.
    TransformEncoderProbe probe(system_encoder_transforms());
    EXPECT_TRUE(probe.has_encoder("h264"));
    EXPECT_TRUE(probe.has_encoder("hevc"));
}

} // namespace
} // namespace nolt
