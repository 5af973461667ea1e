#include "platform/os_facts.h"
#include "platform/thread_name.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace nolt {
namespace {

class TableProbe final : public EncoderProbe {
  public:
    explicit TableProbe(std::vector<std::string> codecs) : codecs_(std::move(codecs)) {}
    bool has_encoder(std::string_view codec) override {
        ++calls;
        return std::ranges::find(codecs_, codec) != codecs_.end();
    }
    int calls = 0;

  private:
    std::vector<std::string> codecs_;
};

class FailingStartup final : public PlatformStartup {
  public:
    std::expected<void, std::string> start() override {
        return std::unexpected("no media framework (0x80004005)");
    }
};

TEST(CodecList, ProbesH264ThenHevcUnlessPcmIsForced) {
    struct Case {
        std::vector<std::string> available;
        std::vector<std::string> expected;
        const char* log;
    };
    const Case cases[] = {
        {{"hevc", "h264"}, {"h264", "hevc"}, "[NOLT] info  encoders: [\"h264\", \"hevc\"]\n"},
        {{"h264"}, {"h264"}, "[NOLT] info  encoders: [\"h264\"]\n"},
        {{}, {}, "[NOLT] info  encoders: []\n"},
    };
    for (const auto& c : cases) {
        TableProbe probe(c.available);
        testing::internal::CaptureStderr();
        auto codecs = compute_codec_list("", probe);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
        EXPECT_EQ(codecs, c.expected);
    }

    for (const char* value : {"pcm", "PCM", "Pcm"}) {
        TableProbe probe({"h264", "hevc"});
        testing::internal::CaptureStderr();
        EXPECT_EQ(compute_codec_list(value, probe), std::vector<std::string>{"h264"});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(probe.calls, 0);
    }
    TableProbe probe({});
    testing::internal::CaptureStderr();
    EXPECT_TRUE(compute_codec_list("software", probe).empty());
    testing::internal::GetCapturedStderr();
}

TEST(PlatformStartup, FailureIsLoggedOnce) {
    FailingStartup startup;
    testing::internal::CaptureStderr();
    run_platform_startup(startup);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[NOLT] error MFStartup failed: no media framework (0x80004005)\n");
}

TEST(OnceOnlyValues, VersionFromUnameAndOneValueForConcurrentCallers) {
    EXPECT_EQ(version_text_from("Linux", "6.1.0-18-amd64"), "Linux 6.1.0-18-amd64");
    EXPECT_EQ(version_text_from(" Linux ", ""), "Linux");
    EXPECT_EQ(version_text_from("", ""), "Windows");
    EXPECT_FALSE(os_version_text().empty());
    EXPECT_EQ(&os_version_text(), &os_version_text()); // worked out once

    std::vector<std::thread> threads;
    std::vector<const std::vector<std::string>*> seen(8);
    testing::internal::CaptureStderr();
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = &probe_codecs(); });
    for (auto& thread : threads)
        thread.join();
    std::string log = testing::internal::GetCapturedStderr();
    for (auto* value : seen)
        EXPECT_EQ(value, seen.front());
    // The probe ran once: at most one "encoders:" line (none with the pcm override).
    EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_FALSE(capture_supported()); // no capture backend is installed yet
}

TEST(ThreadName, CutToFifteenBytesWithoutSplittingACharacter) {
    EXPECT_EQ(system_thread_name("nolt-accept"), "nolt-accept");
    EXPECT_EQ(system_thread_name("nolt-recv-123456789"), "nolt-recv-12345");
    EXPECT_EQ(system_thread_name("nolt-stream-ü-1234"), "nolt-stream-ü-");
    EXPECT_EQ(system_thread_name("nolt-streamxxü-1"), "nolt-streamxxü");
    EXPECT_EQ(system_thread_name("nolt-streamxxxü"), "nolt-streamxxx");
}

} // namespace
} // namespace nolt
