// The transform encoder and encoder selection against the scripted fake transform: candidate
// order and fallbacks, NOLT_ENCODER, set-up, the synchronous and event-driven encode paths,
// key frames, bit-rate changes and error texts.

#include "core/log.h"
#include "platform/fake/fake_encoder_transform.h"
#include "video/encoders/nal_units.h"
#include "video/encoders/selection_transform.h"
#include "video/encoders/transform_encoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>

namespace nolt {
namespace {

using fake::FakeTransformScript;
using fake::FakeTransformSystem;
using fake::TransformStep;
using testing::ElementsAre;
using testing::HasSubstr;

// Sleeping moves time forward at once, so waits and time-outs cost nothing.
class SteppingClock final : public Clock {
  public:
    // Time only moves when a wait asks it to.
    MonoTime now() const override { return now_; }
    WallTime wall_now() const override { return WallTime{}; }
    // The lock and condition variable are ignored. Any wait jumps straight to its deadline (never
    // backwards) and returns false, so nothing ends a wait early and every wait lasts its full
    // time-out.
    bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable&,
                    MonoTime deadline) override {
        if (deadline > now_)
            now_ = deadline;
        return false;
    }

  private:
    // Starts one hour past the zero MonoTime rather than at it.
    MonoTime now_ = MonoTime{} + std::chrono::hours(1);
};

// Debug lines on for one test.
class VerboseLog {
  public:
    // Saves the current verbose flag and turns debug lines on. The destructor puts the saved flag
    // back, so later tests are unaffected.
    VerboseLog() : was_(verbose_logging()) { set_verbose_logging(true); }
    ~VerboseLog() { set_verbose_logging(was_); }

  private:
    bool was_;
};

// Marks the candidate as hardware and asynchronous, which sends encodes down the event-driven
// path; other fields keep the script's defaults.
FakeTransformScript hardware_script(std::u16string name = u"Fake HW") {
    FakeTransformScript script;
    script.name = std::move(name);
    script.hardware = true;
    script.asynchronous = true;
    return script;
}

// Only the name is set; everything else keeps the script's defaults, under which the candidate is
// listed as software.
FakeTransformScript software_script(std::u16string name = u"Fake SW") {
    FakeTransformScript script;
    script.name = std::move(name);
    return script;
}

// Builds an NV12 picture of the given size with every luma and chroma byte set to fill.
VideoFrame frame_of(std::uint64_t width, std::uint64_t height, std::uint8_t fill = 16) {
    VideoFrame frame;
    frame.width = width;
    frame.height = height;
    frame.nv12 = ByteBuffer(nv12_byte_size(width, height));
    std::fill(frame.nv12.begin(), frame.nv12.end(), fill);
    return frame;
}

std::vector<std::uint8_t> bytes_of(const EncodedChunk& chunk) {
    return chunk.bytes.to_vector();
}

// Each test owns a fresh fake transform system and a SteppingClock. The 64x32 size is what every
// create and choose call passes on.
class TransformEncoderTest : public testing::Test {
  protected:
    // Goes through choose_encoder with a fixed 60 fps and 20000 kbps. The PCM factory records each
    // request in pcm_requests and returns a null encoder, so a PCM choice can be seen without
    // building one.
    std::expected<std::unique_ptr<VideoEncoder>, HostError>
    choose(std::optional<std::string> override_value, Codec codec = Codec::h264,
           bool fallback = false) {
        // The context refers to *fakes as it is at call time, so a test that replaces fakes must
        // do so before calling.
        const EncoderChoiceContext context{
            std::move(override_value), *fakes, clock,
            [this](std::uint64_t w, std::uint64_t h, std::uint64_t fps) {
                pcm_requests.push_back({w, h, fps});
                return std::unique_ptr<VideoEncoder>();
            }};
        return choose_encoder(context, codec, width, height, 60, 20000, fallback);
    }

    // Builds an encoder straight from create_mf_encoder, bypassing choose_encoder. A failure is
    // reported with its text and yields nullptr, which the tests then assert against.
    std::unique_ptr<MfEncoder> create(EncoderMode mode = EncoderMode::any,
                                      Codec codec = Codec::h264) {
        auto created = create_mf_encoder(*fakes, clock, {codec, width, height, 60, 20000}, mode);
        EXPECT_TRUE(created.has_value()) << (created ? "" : created.error());
        return created ? std::move(*created) : nullptr;
    }

    // at() throws when fewer transforms were activated than the index asks for.
    fake::FakeTransformRecord& record(std::size_t index = 0) {
        return *fakes->transforms.at(index);
    }

    // Gives one entry per activation, in order: "hw" or "sw", with "+dm" when a device manager was
    // attached.
    std::vector<std::string> activations() const {
        std::vector<std::string> names;
        for (const auto& transform : fakes->transforms) {
            names.push_back(fmt::format("{}{}", transform->script.hardware ? "hw" : "sw",
                                        transform->device_manager ? "+dm" : ""));
        }
        return names;
    }

    // Held through a pointer so a test can swap in a new system for each case.
    std::unique_ptr<FakeTransformSystem> fakes = std::make_unique<FakeTransformSystem>();
    SteppingClock clock;
    std::uint64_t width = 64;
    std::uint64_t height = 32;
    // Holds the width, height and fps handed to the PCM factory, one entry per call.
    std::vector<std::array<std::uint64_t, 3>> pcm_requests;
};

// ---------------------------------------------------------------------------------------------
// Selection

TEST_F(TransformEncoderTest, OverrideAndFallbackPickTheMode) {
    // Hardware wins by default, and software wins when fallback is asked. An explicit "hardware"
    // or "software" beats the fallback flag. "pcm " with its trailing space, and an unknown value
    // like "vaapi", act as no override at all.
    struct Case {
        std::optional<std::string> override_value;
        bool fallback;
        std::string expected_name;
    };
    const Case cases[] = {
        {std::nullopt, false, "Fake HW [hardware]"}, {std::nullopt, true, "Fake SW [software]"},
        {"hardware", true, "Fake HW [hardware]"},    {"software", false, "Fake SW [software]"},
        {"pcm ", false, "Fake HW [hardware]"}, // not "pcm": any other value
        {"pcm ", true, "Fake SW [software]"},        {"vaapi", false, "Fake HW [hardware]"},
    };
    for (const auto& c : cases) {
        // A fresh system per case keeps activations from one case out of the next.
        fakes = std::make_unique<FakeTransformSystem>();
        fakes->add(hardware_script());
        fakes->add(software_script());
        auto encoder = choose(c.override_value, Codec::h264, c.fallback);
        ASSERT_TRUE(encoder.has_value()) << c.override_value.value_or("(none)");
        EXPECT_EQ((*encoder)->name(), c.expected_name) << c.override_value.value_or("(none)");
    }
}

TEST_F(TransformEncoderTest, HardwareIsRetriedWithADeviceManagerBeforeSoftware) {
    auto hardware = hardware_script();
    hardware.requires_device_manager = true;
    fakes->add(hardware);
    fakes->add(software_script());
    VerboseLog verbose;
    testing::internal::CaptureStderr();
    auto encoder = create();
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->name(), "Fake HW [hardware]");
    // The first activation, without a manager, is refused and shut down. The second, with one,
    // succeeds, and exactly one device manager is created.
    EXPECT_THAT(activations(), ElementsAre("hw", "hw+dm"));
    EXPECT_THAT(fakes->shut_down_activates, ElementsAre("Fake HW"));
    EXPECT_EQ(fakes->device_managers, 1);
    // Hardware twice (sort-and-filter), the software list only when needed.
    EXPECT_THAT(fakes->enumerations, ElementsAre(0x44u, 0x44u, 0x41u));
    // This rejection only reaches stderr because VerboseLog turned debug lines on.
    EXPECT_THAT(log, HasSubstr("[NOLT] debug encoder Fake HW (d3d manager: false) rejected: a "
                               "device manager is needed (0xC00D36B4)\n"));
    EXPECT_THAT(log, HasSubstr("[NOLT] info  encoder: Fake HW [hardware] (h264) 64x32@60 "
                               "20000 kbps\n"));
}

// Each set-up step is broken in turn. The message takes the form "no usable h264 encoder: <name>:
// <text> (<hresult>)", and an empty text leaves only the hex code.
TEST_F(TransformEncoderTest, EachFailedSetUpStepRejectsTheCandidate) {
    struct Case {
        const char* what;
        std::function<void(FakeTransformScript&, FakeTransformSystem&)> break_it;
        std::string error;
    };
    const TransformError refused{hresult::e_fail, "Refused"};
    const Case cases[] = {
        {"activate", [&](auto& s, auto&) { s.failures[TransformStep::activate] = refused; },
         "Refused (0x80004005)"},
        {"unlock", [&](auto& s, auto&) { s.failures[TransformStep::async_unlock] = refused; },
         "Refused (0x80004005)"},
        {"output type",
         [&](auto& s, auto&) { s.failures[TransformStep::set_output_type] = refused; },
         "Refused (0x80004005)"},
        {"input type", [&](auto& s, auto&) { s.failures[TransformStep::set_input_type] = refused; },
         "Refused (0x80004005)"},
        {"begin", [&](auto& s, auto&) { s.failures[TransformStep::begin_streaming] = refused; },
         "Refused (0x80004005)"},
        {"start", [&](auto& s, auto&) { s.failures[TransformStep::start_of_stream] = refused; },
         "Refused (0x80004005)"},
        {"no event queue", [](auto& s, auto&) { s.has_event_generator = false; },
         "No such interface supported (0x80004002)"},
        {"message without text",
         [](auto& s, auto&) {
             s.failures[TransformStep::set_output_type] = {0xC00D36B4, ""};
         },
         "0xC00D36B4"},
    };
    for (const auto& c : cases) {
        fakes = std::make_unique<FakeTransformSystem>();
        auto hardware = hardware_script();
        c.break_it(hardware, *fakes);
        fakes->add(hardware);
        // Forcing "hardware" leaves only the broken hardware candidate, so its error is the one
        // reported.
        auto encoder = choose("hardware");
        ASSERT_FALSE(encoder.has_value()) << c.what;
        EXPECT_EQ(encoder.error().code, ErrorCode::unsupported);
        EXPECT_EQ(encoder.error().message, "no usable h264 encoder: Fake HW: " + c.error) << c.what;
        // Tried without and with a device manager; each failure shuts its activation down.
        EXPECT_THAT(fakes->shut_down_activates, ElementsAre("Fake HW", "Fake HW")) << c.what;
    }
}

// A device manager that cannot be made, or one the transform refuses, drops only the hardware
// candidate. Selection then moves on to software rather than failing.
TEST_F(TransformEncoderTest, DeviceManagerFailuresRejectOnlyThatCandidate) {
    for (TransformStep step :
         {TransformStep::create_device_manager, TransformStep::set_d3d_manager}) {
        fakes = std::make_unique<FakeTransformSystem>();
        auto hardware = hardware_script();
        hardware.requires_device_manager = true;
        if (step == TransformStep::set_d3d_manager) {
            hardware.failures[step] = {hresult::e_fail, "no"};
        } else {
            fakes->failures[step] = {hresult::dxgi_error_unsupported, "no GPU"};
        }
        fakes->add(hardware);
        fakes->add(software_script());
        auto encoder = create();
        ASSERT_NE(encoder, nullptr);
        EXPECT_EQ(encoder->name(), "Fake SW [software]");
    }
}

TEST_F(TransformEncoderTest, NoCandidateOrAllRejectedGiveUnsupportedErrors) {
    fakes->add(software_script());
    // With only software registered, a hardware-only choice finds no candidate. error_text puts
    // the code, "unsupported: ", before the message.
    auto hardware_only = choose("hardware");
    ASSERT_FALSE(hardware_only.has_value());
    EXPECT_EQ(error_text(hardware_only.error()),
              "unsupported: no usable h264 encoder: no h264 encoder MFT is registered");

    // No hevc transform is registered here, so the default choice also finds nothing.
    auto hevc = choose(std::nullopt, Codec::hevc);
    ASSERT_FALSE(hevc.has_value());
    EXPECT_EQ(hevc.error().message, "no usable hevc encoder: no hevc encoder MFT is registered");

    // The last candidate's error is the one reported.
    auto first = software_script(u"First");
    first.failures[TransformStep::set_input_type] = {hresult::e_fail, "one"};
    auto second = software_script(u"Second");
    second.failures[TransformStep::activate] = {hresult::e_outofmemory, "two"};
    fakes = std::make_unique<FakeTransformSystem>();
    fakes->add(first);
    fakes->add(second);
    auto rejected = choose("software");
    ASSERT_FALSE(rejected.has_value());
    EXPECT_EQ(rejected.error().message, "no usable h264 encoder: Second: two (0x8007000E)");
}

TEST_F(TransformEncoderTest, PcmOverride) {
    fakes->add(software_script());
    // The pcm override is refused for hevc before the factory is ever called.
    auto hevc = choose("pcm", Codec::hevc);
    ASSERT_FALSE(hevc.has_value());
    EXPECT_EQ(error_text(hevc.error()), "unsupported: NOLT_ENCODER=pcm supports h264 only");
    EXPECT_TRUE(pcm_requests.empty());

    (void)choose("pcm", Codec::h264);
    ASSERT_EQ(pcm_requests.size(), 1u);
    EXPECT_EQ(pcm_requests[0], (std::array<std::uint64_t, 3>{64, 32, 60}));
    EXPECT_TRUE(fakes->enumerations.empty());
}

TEST_F(TransformEncoderTest, EncoderOverrideReadsTheEnvironment) {
    struct Case {
        const char* value;
        std::optional<std::string> expected;
    };
    // The cases show the reading rules. ASCII is lower-cased, a trailing space is kept, and
    // non-ASCII bytes such as "Ä" pass unchanged. Invalid UTF-8 ("\xff") counts as unset.
    const Case cases[] = {
        {nullptr, std::nullopt}, {"HARDWARE", "hardware"}, {"PcM", "pcm"},
        {"pcm ", "pcm "},        {"\xff", std::nullopt},   {"Soft\xc3\x84", "soft\xc3\x84"},
    };
    // The variable is process-wide, so its prior value is saved here and restored after the cases.
    const char* saved = std::getenv("NOLT_ENCODER");
    const std::optional<std::string> saved_value = saved ? std::optional(saved) : std::nullopt;
    for (const auto& c : cases) {
        if (c.value == nullptr) {
            unsetenv("NOLT_ENCODER");
        } else {
            setenv("NOLT_ENCODER", c.value, 1);
        }
        EXPECT_EQ(encoder_override(), c.expected) << (c.value ? c.value : "(unset)");
    }
    if (saved_value) {
        setenv("NOLT_ENCODER", saved_value->c_str(), 1);
    } else {
        unsetenv("NOLT_ENCODER");
    }
}

TEST_F(TransformEncoderTest, CandidateNames) {
    auto unreadable = software_script(u"Unreadable");
    unreadable.failures[TransformStep::friendly_name] = {hresult::e_fail, ""};
    fakes->add(unreadable);
    fakes->add(software_script(u"Bad \xD800 half"));
    fakes->add(software_script(u"Encodeur \u00e9 \U0001F3A5"));
    // A null entry comes first and is skipped, leaving three candidates. An unreadable friendly
    // name becomes "unknown encoder", and a lone UTF-16 surrogate yields an empty name. Valid
    // UTF-16, surrogate pair included, is turned into UTF-8.
    fakes->null_entry_first = true;
    auto candidates = list_encoder_activates(*fakes, Codec::h264, false);
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].name, "unknown encoder");
    EXPECT_EQ(candidates[1].name, "");
    EXPECT_EQ(candidates[2].name, "Encodeur \xc3\xa9 \xf0\x9f\x8e\xa5");
    EXPECT_FALSE(candidates[2].hardware);
}

// has_encoder("h264") stops after the hardware enumeration when it finds a candidate there.
// Otherwise it enumerates the software list as well.
TEST_F(TransformEncoderTest, ProbeLooksForHardwareFirst) {
    struct Case {
        std::vector<FakeTransformScript> scripts;
        bool h264;
        bool hevc;
        std::vector<std::uint32_t> h264_enumerations;
    };
    auto hevc_software = software_script();
    hevc_software.subtype = MediaSubtype::hevc;
    const Case cases[] = {
        {{hardware_script()}, true, false, {0x44}},
        {{software_script()}, true, false, {0x44, 0x41}},
        {{hevc_software}, false, true, {0x44, 0x41}},
        {{}, false, false, {0x44, 0x41}},
    };
    for (const auto& c : cases) {
        fakes = std::make_unique<FakeTransformSystem>();
        for (const auto& script : c.scripts)
            fakes->add(script);
        TransformEncoderProbe probe(*fakes);
        EXPECT_EQ(probe.has_encoder("h264"), c.h264);
        EXPECT_EQ(fakes->enumerations, c.h264_enumerations);
        EXPECT_EQ(probe.has_encoder("hevc"), c.hevc);
        EXPECT_TRUE(fakes->transforms.empty()); // nothing is activated by a probe
    }
    fakes->add(software_script());
    // A failing enumeration makes list_encoders report false rather than an error.
    fakes->failures[TransformStep::enumerate] = {hresult::e_fail, ""};
    EXPECT_FALSE(list_encoders(*fakes, Codec::h264));
}

// ---------------------------------------------------------------------------------------------
// Set-up

TEST_F(TransformEncoderTest, SetUpSendsTypesPropertiesAndMessagesInOrder) {
    fakes->add(hardware_script());
    auto encoder = create();
    ASSERT_NE(encoder, nullptr);
    const auto& transform = record();
    // The six set-up calls come in this order, and the async unlock and the low-latency setting
    // are each applied once.
    EXPECT_THAT(transform.calls,
                ElementsAre("activate", "async_unlock", "set_output_type", "set_input_type",
                            "begin_streaming", "start_of_stream"));
    EXPECT_EQ(transform.async_unlock, 1u);
    EXPECT_EQ(transform.low_latency, 1u);

    // Each recorded property is shown as "<enum number>=<value>"; 1=20000000 is the 20000 kbps
    // request in bits per second.
    std::vector<std::string> properties;
    for (const auto& [property, value] : transform.properties) {
        properties.push_back(std::visit(
            [&](const auto& v) { return fmt::format("{}={}", int(property), v.value); }, value));
    }
    EXPECT_THAT(properties, ElementsAre("0=0", "1=20000000", "2=true", "3=0", "4=36000", "5=true"));

    const MediaType& output = *transform.output_type;
    std::vector<MediaAttribute> keys;
    for (const auto& entry : output.entries())
        keys.push_back(entry.first);
    using A = MediaAttribute;
    EXPECT_THAT(keys, ElementsAre(A::major_type, A::frame_size, A::frame_rate,
                                  A::pixel_aspect_ratio, A::interlace_mode, A::video_primaries,
                                  A::transfer_function, A::yuv_matrix, A::nominal_range, A::subtype,
                                  A::avg_bitrate, A::mpeg2_profile));
    // Frame size packs the width into the high 32 bits and the height into the low ones. The frame
    // rate packs numerator 60 over denominator 1.
    EXPECT_EQ(output.uint64(A::frame_size), (64ull << 32) | 32);
    EXPECT_EQ(output.uint64(A::frame_rate), (60ull << 32) | 1);
    EXPECT_EQ(output.uint32(A::avg_bitrate), 20000000u);
    EXPECT_EQ(output.uint32(A::mpeg2_profile), 100u);
    EXPECT_EQ(output.uint32(A::nominal_range), 2u);
    EXPECT_EQ(output.subtype(), MediaSubtype::h264);
    // The input type is NV12 at the same size.
    EXPECT_EQ(transform.input_type->subtype(), MediaSubtype::nv12);
    EXPECT_EQ(transform.input_type->uint64(A::frame_size), (64ull << 32) | 32);
}

// A property the transform refuses, here the mean bit rate, is logged at debug level with its
// GUID, and set-up still succeeds.
TEST_F(TransformEncoderTest, HevcSetUpAndRefusedPropertiesAreOnlyLogged) {
    auto hevc = software_script();
    hevc.subtype = MediaSubtype::hevc;
    hevc.refused_properties = {CodecProperty::mean_bit_rate};
    hevc.has_attributes = false;
    fakes->add(hevc);
    VerboseLog verbose;
    testing::internal::CaptureStderr();
    auto encoder = create(EncoderMode::any, Codec::hevc);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_NE(encoder, nullptr);
    // Five properties are set, one fewer than h264's six, because CABAC is only set for h264.
    EXPECT_EQ(record().properties.size(), 5u); // no CABAC for HEVC
    EXPECT_EQ(record().output_type->uint32(MediaAttribute::mpeg2_profile), 1u);
    EXPECT_THAT(log, HasSubstr("[NOLT] debug codec property F7222374-2144-4815-B550-A37F8E12EE52 "
                               "was not accepted: Not implemented (0x80004001)\n"));
}

// ---------------------------------------------------------------------------------------------
// Encoding

TEST_F(TransformEncoderTest, SynchronousEncodeDeliversEachPictureWithItsTime) {
    fakes->add(software_script());
    auto encoder = create();
    ASSERT_NE(encoder, nullptr);
    const VideoFrame frame = frame_of(width, height);

    // The first picture, asked as a key frame, comes as SPS (7), PPS (8) and an IDR slice (5). The
    // next, not key, is a single non-IDR slice (1).
    auto first = encoder->encode(frame, 1000, true);
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0].pts_us, 1000u);
    EXPECT_THAT(nal_unit_types((*first)[0].bytes, Codec::h264), ElementsAre(7, 8, 5));

    auto second = encoder->encode(frame, 17667, false);
    ASSERT_TRUE(second.has_value());
    ASSERT_EQ(second->size(), 1u);
    EXPECT_THAT(nal_unit_types((*second)[0].bytes, Codec::h264), ElementsAre(1));

    // 100-ns sample times and a duration of one frame at the cap; the whole picture is given.
    EXPECT_THAT(record().input_times, ElementsAre(10000, 176670));
    EXPECT_THAT(record().input_durations, ElementsAre(166666, 166666));
    EXPECT_THAT(record().input_sizes, ElementsAre(64u * 32 * 3 / 2, 64u * 32 * 3 / 2));
}

TEST_F(TransformEncoderTest, ForcedKeyFrameAndFrameSizeChange) {
    fakes->add(software_script());
    auto encoder = create();
    ASSERT_NE(encoder, nullptr);
    const VideoFrame frame = frame_of(width, height);
    ASSERT_TRUE(encoder->encode(frame, 1, false));
    ASSERT_TRUE(encoder->encode(frame, 2, false));
    auto forced = encoder->encode(frame, 3, true);
    ASSERT_TRUE(forced.has_value());
    EXPECT_THAT(nal_unit_types((*forced)[0].bytes, Codec::h264), ElementsAre(7, 8, 5));
    // The first picture is a key frame even though false was passed; after that, only the forced
    // third is. The force goes out as a codec property, the last one recorded.
    EXPECT_THAT(record().keyframes, ElementsAre(true, false, true));
    EXPECT_EQ(record().properties.back().first, CodecProperty::force_key_frame);

    // A picture of a different size from the set-up is refused with an error rather than encoded.
    auto resized = encoder->encode(frame_of(width * 2, height), 4, false);
    ASSERT_FALSE(resized.has_value());
    EXPECT_EQ(resized.error(), "frame size changed");
}

// The script holds each output back by one input, so the first call returns nothing. The second
// picture is refused once, so the encoder drains the first unit (pts 10) and offers the second
// again, making three process_input calls.
TEST_F(TransformEncoderTest, NotAcceptingDrainsAndOffersThePictureAgain) {
    auto script = software_script();
    script.output_one_input_late = true;
    fakes->add(script);
    auto encoder = create();
    ASSERT_NE(encoder, nullptr);
    const VideoFrame frame = frame_of(width, height);
    auto first = encoder->encode(frame, 10, false);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->empty()); // still inside the transform
    auto second = encoder->encode(frame, 20, false);
    ASSERT_TRUE(second.has_value()) << second.error();
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ((*second)[0].pts_us, 10u);
    EXPECT_THAT(record().input_times, ElementsAre(100, 200));
    const auto inputs = std::count(record().calls.begin(), record().calls.end(), "process_input");
    EXPECT_EQ(inputs, 3); // the second picture was offered twice
}

// With parameter sets out of band, a key frame gets the sequence header prefixed. The header comes
// from the output type or, after a stream change, from the new type. With no header anywhere, the
// unit is left as it is.
TEST_F(TransformEncoderTest, KeyFramesWithoutParameterSetsGetTheSequenceHeader) {
    const std::vector<std::uint8_t> header = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> header;
        int stream_changes;
        std::vector<std::uint8_t> header_after_change;
        bool expect_prefix;
    };
    const Case cases[] = {
        {"in the output type", header, 0, {}, true},
        {"none anywhere", {}, 0, {}, false},
        {"after a stream change", {}, 1, header, true},
    };
    for (const auto& c : cases) {
        fakes = std::make_unique<FakeTransformSystem>();
        auto script = software_script();
        script.parameter_sets_in_band = false;
        script.sequence_header = c.header;
        script.stream_changes = c.stream_changes;
        script.sequence_header_after_change = c.header_after_change;
        fakes->add(script);
        auto encoder = create();
        ASSERT_NE(encoder, nullptr);
        auto units = encoder->encode(frame_of(width, height), 5, true);
        ASSERT_TRUE(units.has_value()) << c.what;
        ASSERT_EQ(units->size(), 1u) << c.what;
        // This is the unprefixed access unit the fake produces for this key frame.
        auto expected = fake::fake_access_unit(MediaSubtype::h264, true, false, 50);
        if (c.expect_prefix)
            expected.insert(expected.begin(), header.begin(), header.end());
        EXPECT_EQ(bytes_of((*units)[0]), expected) << c.what;
    }
}

// Three stream changes in a row make the call give up with three output-type queries and no unit,
// yet no error.
TEST_F(TransformEncoderTest, ThreeStreamChangesInARowEndTheCallWithoutAUnit) {
    auto script = software_script();
    script.stream_changes = 3;
    fakes->add(script);
    auto encoder = create();
    ASSERT_NE(encoder, nullptr);
    auto units = encoder->encode(frame_of(width, height), 5, false);
    ASSERT_TRUE(units.has_value());
    EXPECT_TRUE(units->empty());
    EXPECT_EQ(std::count(record().calls.begin(), record().calls.end(), "get_output_available_type"),
              3);
}

// When the transform provides no samples, the encoder makes the output buffer itself. It is at
// least width × height × 2 (64 × 32 × 2 = 4096), or the transform's own size when larger (100000).
TEST_F(TransformEncoderTest, CallerMadeOutputBuffersAreSizedForThePicture) {
    for (std::uint32_t own_size : {0u, 100000u}) {
        fakes = std::make_unique<FakeTransformSystem>();
        auto script = software_script();
        script.provides_samples = false;
        script.output_buffer_size = own_size;
        fakes->add(script);
        auto encoder = create();
        ASSERT_NE(encoder, nullptr);
        auto units = encoder->encode(frame_of(width, height), 5, false);
        ASSERT_TRUE(units.has_value()) << units.error();
        ASSERT_EQ(units->size(), 1u);
        const std::size_t expected = std::max<std::size_t>(64 * 32 * 2, own_size);
        EXPECT_THAT(record().calls, testing::Contains(fmt::format("output_buffer:{}", expected)));
    }
}

// Each picture gets back its own unit with its pts; only the first is asked as a key frame.
TEST_F(TransformEncoderTest, AsynchronousEncodeFollowsTheEventQueue) {
    fakes->add(hardware_script());
    auto encoder = create();
    ASSERT_NE(encoder, nullptr);
    const VideoFrame frame = frame_of(width, height);
    for (std::uint64_t pts : {100u, 200u, 300u}) {
        auto units = encoder->encode(frame, pts, pts == 100);
        ASSERT_TRUE(units.has_value()) << units.error();
        ASSERT_EQ(units->size(), 1u);
        EXPECT_EQ((*units)[0].pts_us, pts);
    }
    // The request posted after the last input is counted, not yet served.
    EXPECT_EQ(encoder->pending_input_requests(), 1u);
}

TEST_F(TransformEncoderTest, SlowAsynchronousOutputArrivesWithALaterCall) {
    auto script = hardware_script();
    script.output_event_delay_polls = 80; // beyond the 50 ms wait at 1 ms per poll
    fakes->add(script);
    auto encoder = create();
    ASSERT_NE(encoder, nullptr);
    const VideoFrame frame = frame_of(width, height);
    const auto start = clock.now();
    auto first = encoder->encode(frame, 100, true);
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->empty());
    // The encode waits 50 ms for output before returning empty. SteppingClock makes that wait
    // exact and instant.
    EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(50));
    // The late unit is collected while waiting for the next input request; the new picture's
    // own unit then waits for a later call.
    record().script.output_event_delay_polls = 0;
    std::vector<std::uint64_t> times;
    for (std::uint64_t pts : {200u, 300u}) {
        auto units = encoder->encode(frame, pts, false);
        ASSERT_TRUE(units.has_value()) << units.error();
        for (const auto& unit : *units)
            times.push_back(unit.pts_us);
    }
    EXPECT_THAT(times, ElementsAre(100, 200));
}

// Failures are injected after create, so set-up succeeds and only encode fails. Every error is
// prefixed with the encoder's display name. The silent script never requests input, so the
// asynchronous path gives up after 1 s, which SteppingClock passes at once.
TEST_F(TransformEncoderTest, EncodeErrorsNameTheEncoder) {
    struct Case {
        FakeTransformScript script;
        std::optional<TransformStep> failing_step;
        std::string error;
    };
    auto silent = hardware_script();
    silent.requests_input = false;
    const Case cases[] = {
        {silent, std::nullopt,
         "Fake HW [hardware]: the encoder did not ask for input within 1 s (0xC00D36B5)"},
        {software_script(), TransformStep::process_input, "Fake SW [software]: Boom (0x80004005)"},
        {software_script(), TransformStep::process_output, "Fake SW [software]: Boom (0x80004005)"},
        {hardware_script(), TransformStep::get_event, "Fake HW [hardware]: Boom (0x80004005)"},
        {hardware_script(), TransformStep::process_output, "Fake HW [hardware]: Boom (0x80004005)"},
    };
    for (const auto& c : cases) {
        fakes = std::make_unique<FakeTransformSystem>();
        fakes->add(c.script);
        auto encoder = create();
        ASSERT_NE(encoder, nullptr);
        if (c.failing_step)
            record().script.failures[*c.failing_step] = {hresult::e_fail, "Boom"};
        auto units = encoder->encode(frame_of(width, height), 1, true);
        ASSERT_FALSE(units.has_value()) << c.error;
        EXPECT_EQ(units.error(), c.error);
    }
}

// 20000 kbps matches the set-up rate, so no property is sent. 8000 kbps goes out as a mean bit
// rate of 8000000 bits per second.
TEST_F(TransformEncoderTest, SetRateChangesTheBitRateOnlyWhenItDiffers) {
    fakes->add(software_script());
    auto encoder = create();
    ASSERT_NE(encoder, nullptr);
    const auto before = record().properties.size();
    encoder->set_rate(20000, 30);
    EXPECT_EQ(record().properties.size(), before);
    encoder->set_rate(8000, 30);
    ASSERT_EQ(record().properties.size(), before + 1);
    EXPECT_EQ(record().properties.back().first, CodecProperty::mean_bit_rate);
    EXPECT_EQ(std::get<VariantUi4>(record().properties.back().second).value, 8000000u);
    // The new cap sets later sample durations; the media types stay as they were.
    ASSERT_TRUE(encoder->encode(frame_of(width, height), 1, false));
    // At the new 30 fps cap, each sample lasts 10,000,000 / 30 = 333333.
    EXPECT_EQ(record().input_durations.back(), 10'000'000 / 30);
    EXPECT_EQ(record().output_type->uint64(MediaAttribute::frame_rate), (60ull << 32) | 1);
}

// Destroying the encoder ends the stream, flushes and shuts the transform down, in that order, as
// its last three calls. The record is taken first so it can be inspected once the encoder is gone.
TEST_F(TransformEncoderTest, ReleaseEndsTheStreamAndShutsTheTransformDown) {
    fakes->add(software_script());
    auto encoder = create();
    ASSERT_NE(encoder, nullptr);
    auto transform = fakes->transforms.at(0);
    encoder.reset();
    EXPECT_TRUE(transform->shut_down);
    const auto& calls = transform->calls;
    ASSERT_GE(calls.size(), 3u);
    EXPECT_THAT(std::vector(calls.end() - 3, calls.end()),
                ElementsAre("end_of_stream", "flush", "shutdown"));
}

} // namespace
} // namespace nolt
