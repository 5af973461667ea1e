// Streams of the I_PCM writer decoded by ffmpeg must give back exactly the pictures that went
// in (key pictures) or the last key picture (the skipped pictures in between).

#include "platform/fake/virtual_clock.h"
#include "video/encoders/pcm_encoder.h"
#include "video/pixels/conversion.h"
#include "video/pixels/test_pattern_source.h"
#include "video_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace nolt {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct PipeCloser {
    void operator()(FILE* pipe) const { pclose(pipe); }
};

// ffmpeg's decode of an H.264 elementary stream as raw NV12, every picture in order.
Bytes decode_with_ffmpeg(const Bytes& stream, const std::string& name) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("nolt-pcm-" + std::to_string(getpid()) + "-" + name + ".h264");
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(stream.data()),
                   static_cast<std::streamsize>(stream.size()));
    }
    const std::string command = "ffmpeg -nostdin -v error -f h264 -i '" + path.string() +
                                "' -f rawvideo -pix_fmt nv12 -fps_mode passthrough -";
    Bytes decoded;
    {
        std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
        if (!pipe)
            return decoded;
        std::uint8_t chunk[65536];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0) {
            decoded.insert(decoded.end(), chunk, chunk + got);
        }
    }
    std::filesystem::remove(path);
    return decoded;
}

// Encodes the pictures (key pictures every third one at 10 fps) and checks the decode.
void expect_decodes_exactly(const std::vector<VideoFrame>& pictures,
                            const std::vector<Bytes>& expected_pictures, const std::string& name) {
    ASSERT_FALSE(pictures.empty());
    const std::uint64_t width = pictures[0].width;
    const std::uint64_t height = pictures[0].height;
    PcmEncoder encoder(width, height, 10);
    Bytes stream;
    Bytes expected;
    const Bytes* shown = nullptr;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        auto chunks = encoder.encode(pictures[i], 1000 * i, false);
        ASSERT_TRUE(chunks.has_value());
        const Bytes unit = chunks->front().bytes.to_vector();
        stream.insert(stream.end(), unit.begin(), unit.end());
        const bool key = unit[4] == 0x67;
        if (key)
            shown = &expected_pictures[i];
        expected.insert(expected.end(), shown->begin(), shown->end());
    }
    const Bytes decoded = decode_with_ffmpeg(stream, name);
    ASSERT_EQ(decoded.size(), expected.size()) << name;
    const std::size_t picture_size = nv12_byte_size(width, height);
    for (std::size_t p = 0; p < pictures.size(); ++p) {
        const auto first = decoded.begin() + static_cast<std::ptrdiff_t>(p * picture_size);
        const auto wanted = expected.begin() + static_cast<std::ptrdiff_t>(p * picture_size);
        ASSERT_TRUE(std::equal(first, first + static_cast<std::ptrdiff_t>(picture_size), wanted))
            << name << ": picture " << p;
    }
}

// BGRA gradient pictures converted with the fast conversion; expected: the reference one.
void check_converted(std::uint64_t sw, std::uint64_t sh, std::uint64_t tw, std::uint64_t th,
                     const std::string& name) {
    std::vector<VideoFrame> pictures;
    std::vector<Bytes> expected;
    for (std::uint32_t f = 0; f < 5; ++f) {
        const test::OwnedBgra source = test::gradient_bgra(sw, sh, f);
        VideoFrame fast = test::blank_frame(tw, th);
        bgra_to_nv12(source.image, fast);
        VideoFrame reference = test::blank_frame(tw, th);
        bgra_to_nv12_reference(source.image, reference);
        expected.push_back(reference.nv12.to_vector());
        pictures.push_back(std::move(fast));
    }
    expect_decodes_exactly(pictures, expected, name);
}

TEST(PcmDecode, ConvertedPicturesDecodeToTheReferenceConversion) {
    check_converted(640, 360, 640, 360, "640x360");
    check_converted(650, 366, 650, 366, "650x366-cropped");
    check_converted(1000, 700, 640, 360, "scaled-1000x700-to-640x360");
}

TEST(PcmDecode, TestPatternPicturesDecodeUnchangedAndZeroSamplesAsOne) {
    fake::VirtualClock clock;
    TestPatternSource source(4, clock);
    ASSERT_TRUE(source.configure(640, 360, 60).has_value());
    std::vector<VideoFrame> pictures;
    std::vector<Bytes> expected;
    for (int i = 0; i < 4; ++i) {
        auto next = source.next_frame(std::chrono::milliseconds(100));
        ASSERT_TRUE(next.has_value() && next->has_value());
        const VideoFrame& frame = *(*next)->frame;
        pictures.push_back({ByteBuffer::copy_of(frame.nv12), frame.width, frame.height});
        expected.push_back(frame.nv12.to_vector());
        clock.advance(std::chrono::milliseconds(17));
    }
    // Zeros in the last key picture (the fourth) come back as ones.
    std::fill(pictures[3].nv12.begin(), pictures[3].nv12.begin() + 1000, 0);
    std::fill(expected[3].begin(), expected[3].begin() + 1000, 1);
    expect_decodes_exactly(pictures, expected, "pattern");
}

} // namespace
} // namespace nolt
