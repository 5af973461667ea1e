#include "video/encoders/h264_nal_writer.h"
#include "video/encoders/nal_units.h"
#include "video/encoders/pcm_encoder.h"
#include "video/encoders/pcm_samples.h"
#include "video_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace nolt {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::blank_frame;

Bytes encode_one(PcmEncoder& encoder, const VideoFrame& frame, bool force = false) {
    auto chunks = encoder.encode(frame, 1234, force);
    EXPECT_TRUE(chunks.has_value());
    EXPECT_EQ(chunks->size(), 1u);
    EXPECT_EQ(chunks->front().pts_us, 1234u);
    return chunks->front().bytes.to_vector();
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(PcmEncoder, FirstUnitOfA16x16PictureIsSpsPpsAndOneIPcmMacroblock) {
    VideoFrame frame = blank_frame(16, 16);
    for (std::size_t i = 0; i < frame.nv12.size(); ++i) {
        frame.nv12[i] = static_cast<std::uint8_t>(i * 7); // includes 0 bytes
    }
    PcmEncoder encoder(16, 16, 60);
    const Bytes unit = encode_one(encoder, frame);

    Bytes samples;
    for (int i = 0; i < 256; ++i)
        samples.push_back(frame.nv12[i]);
    for (int uv = 0; uv < 2; ++uv) {
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c)
                samples.push_back(frame.nv12[256 + 16 * r + 2 * c + uv]);
        }
    }
    for (auto& s : samples)
        s = s == 0 ? 1 : s; // a 0 sample is written as 1
    const Bytes expected = concat({
        {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x34, 0xDA, 0x79},
        {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80},
        {0, 0, 0, 1, 0x65, 0x88, 0x84, 0xA0, 0xD0},
        samples,
        {0x80},
    });
    EXPECT_EQ(unit, expected);
}

TEST(PcmEncoder, PUnitSkipsEveryMacroblockAndCountsFrameNum) {
    const VideoFrame frame = blank_frame(16, 16, 50);
    PcmEncoder encoder(16, 16, 60);
    encode_one(encoder, frame);
    EXPECT_EQ(encode_one(encoder, frame), (Bytes{0, 0, 0, 1, 0x41, 0x9A, 0x22, 0x94}));
    // frame_num 2 next: only the four frame_num bits change.
    EXPECT_EQ(encode_one(encoder, frame), (Bytes{0, 0, 0, 1, 0x41, 0x9A, 0x42, 0x94}));
}

// Reads the fields of our SPS back, independently of the writer.
class BitReader {
  public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint32_t bits(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            v = v << 1 | (bytes_[pos_ / 8] >> (7 - pos_ % 8) & 1);
            ++pos_;
        }
        return v;
    }
    std::uint32_t ue() {
        int zeros = 0;
        while (bits(1) == 0)
            ++zeros;
        return (1u << zeros) - 1 + bits(zeros);
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

struct SpsSize {
    std::uint32_t mb_width, mb_height, crop_flag, crop_right, crop_bottom;
};

SpsSize read_sps(const Bytes& unit) {
    BitReader r(std::span<const std::uint8_t>(unit).subspan(5)); // after the start code and header
    r.bits(24);
    r.ue();
    r.ue();
    r.ue();
    r.ue();
    r.bits(1);
    SpsSize size{r.ue() + 1, r.ue() + 1, 0, 0, 0};
    r.bits(2);
    size.crop_flag = r.bits(1);
    if (size.crop_flag) {
        EXPECT_EQ(r.ue(), 0u);
        size.crop_right = r.ue();
        EXPECT_EQ(r.ue(), 0u);
        size.crop_bottom = r.ue();
    }
    return size;
}

TEST(PcmEncoder, SpsCropsSizesThatAreNotWholeMacroblocks) {
    struct Case {
        std::uint64_t width, height;
        SpsSize sps;
    };
    const Case cases[] = {
        {16, 16, {1, 1, 0, 0, 0}},     {20, 18, {2, 2, 1, 6, 7}}, {1920, 1080, {120, 68, 1, 0, 4}},
        {650, 366, {41, 23, 1, 3, 1}}, {2, 2, {1, 1, 1, 7, 7}},
    };
    for (const Case& c : cases) {
        PcmEncoder encoder(c.width, c.height, 60);
        const Bytes unit = encode_one(encoder, blank_frame(c.width, c.height, 9));
        const SpsSize sps = read_sps(unit);
        EXPECT_EQ(sps.mb_width, c.sps.mb_width) << c.width;
        EXPECT_EQ(sps.mb_height, c.sps.mb_height) << c.width;
        EXPECT_EQ(sps.crop_flag, c.sps.crop_flag) << c.width;
        EXPECT_EQ(sps.crop_right, c.sps.crop_right) << c.width;
        EXPECT_EQ(sps.crop_bottom, c.sps.crop_bottom) << c.width;
        // The IDR unit holds 384 samples and 2 header bytes per macroblock, plus headers.
        EXPECT_GT(unit.size(), 386 * c.sps.mb_width * c.sps.mb_height);
    }
    // 20 x 18: the whole SPS as bytes.
    PcmEncoder encoder(20, 18, 60);
    const Bytes unit = encode_one(encoder, blank_frame(20, 18, 9));
    EXPECT_EQ(Bytes(unit.begin(), unit.begin() + 14),
              (Bytes{0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x34, 0xDA, 0x25, 0xE7, 0x88, 0x40, 0}));
}

std::vector<std::uint8_t> slice_types(PcmEncoder& encoder, const VideoFrame& frame,
                                      const std::vector<bool>& forced) {
    std::vector<std::uint8_t> kinds;
    for (bool force : forced) {
        const Bytes unit = encode_one(encoder, frame, force);
        const auto types = nal_unit_types(unit, Codec::h264);
        kinds.push_back(types.back());
        if (types.back() == 5)
            EXPECT_EQ(types, (std::vector<std::uint8_t>{7, 8, 5}));
        else
            EXPECT_EQ(types, (std::vector<std::uint8_t>{1}));
    }
    return kinds;
}

TEST(PcmEncoder, KeyPicturesComeAfterMaxFpsOverFivePPicturesOrWhenForced) {
    const VideoFrame frame = blank_frame(32, 32, 80);
    {
        PcmEncoder encoder(32, 32, 10);
        EXPECT_EQ(slice_types(encoder, frame, std::vector<bool>(7, false)),
                  (std::vector<std::uint8_t>{5, 1, 1, 5, 1, 1, 5}));
    }
    {
        PcmEncoder encoder(32, 32, 60);
        auto kinds = slice_types(encoder, frame, std::vector<bool>(14, false));
        EXPECT_EQ(kinds[0], 5);
        EXPECT_EQ(kinds[13], 5);
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), 5), 2);
    }
    {
        // A forced key picture between P pictures restarts the count.
        PcmEncoder encoder(32, 32, 10);
        EXPECT_EQ(slice_types(encoder, frame, {false, false, true, false, false, false}),
                  (std::vector<std::uint8_t>{5, 1, 5, 1, 1, 5}));
    }
    {
        // 5 fps and below: one P picture per key picture; a new rate applies at once.
        PcmEncoder encoder(32, 32, 3);
        EXPECT_EQ(slice_types(encoder, frame, {false, false, false}),
                  (std::vector<std::uint8_t>{5, 1, 5}));
        encoder.set_rate(5000, 15);
        EXPECT_EQ(slice_types(encoder, frame, std::vector<bool>(4, false)),
                  (std::vector<std::uint8_t>{1, 1, 1, 5}));
    }
}

TEST(PcmEncoder, IdrPicIdCountsKeyPicturesAndFrameNumRestarts) {
    const VideoFrame frame = blank_frame(16, 16, 80);
    PcmEncoder encoder(16, 16, 10);
    const Bytes first = encode_one(encoder, frame);
    encode_one(encoder, frame);
    const Bytes second = encode_one(encoder, frame, true);
    const Bytes after = encode_one(encoder, frame);
    // The IDR slice header: 1 0001000 1 0000, then idr_pic_id ue(0) = 1, ue(1) = 010.
    EXPECT_EQ(first[24], 0x84);
    EXPECT_EQ(second[24], 0x82);
    EXPECT_EQ(after, (Bytes{0, 0, 0, 1, 0x41, 0x9A, 0x22, 0x94}));
}

TEST(PcmEncoder, PictureOfAnotherSizeFailsWithoutChangingState) {
    PcmEncoder encoder(16, 16, 10);
    EXPECT_EQ(encoder.name(), "pcm (uncompressed, for testing)");
    const auto failed = encoder.encode(blank_frame(32, 16), 5, false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "frame size changed");
    // Still the first picture: an IDR unit.
    const Bytes unit = encode_one(encoder, blank_frame(16, 16, 40));
    EXPECT_EQ(nal_unit_types(unit, Codec::h264), (std::vector<std::uint8_t>{7, 8, 5}));
}

TEST(PcmEncoder, EmulationPreventionEscapesZeroRunsBeforeSmallBytes) {
    ByteBuffer out;
    {
        H264NalWriter nal(out, 0x06);
        nal.put_bits(0x0000, 16);
        nal.put_bits(0x01, 8);
        nal.put_bits(0x0000, 16);
        nal.put_bits(0x04, 8);
        nal.put_bits(0x000000, 24);
        nal.put_bits(0x03, 8);
    }
    EXPECT_EQ(out.to_vector(), (Bytes{0, 0, 0, 1, 0x06, 0, 0, 3, 1, 0, 0, 4, 0, 0, 3, 0, 3}));
}

TEST(PcmSamples, VectorGatherMatchesThePlainOne) {
    if (!pcm_samples::vector_available())
        GTEST_SKIP() << "no AVX2 on this processor";
    const std::size_t width = 48;
    std::vector<std::uint8_t> picture(width * 40);
    for (std::size_t i = 0; i < picture.size(); ++i) {
        picture[i] = static_cast<std::uint8_t>(i * 131 % 7 == 0 ? 0 : i * 29);
    }
    for (std::size_t x : {0, 16, 32}) {
        for (auto [luma_rows, chroma_rows] : {std::pair{16, 8}, std::pair{5, 3}, std::pair{1, 1}}) {
            const pcm_samples::MacroblockRows rows{
                picture.data() + 3 * width + x, picture.data() + 22 * width + x, width,
                static_cast<std::size_t>(luma_rows), static_cast<std::size_t>(chroma_rows)};
            std::vector<std::uint8_t> plain(384), vector(384);
            pcm_samples::gather_plain(rows, plain.data());
            pcm_samples::gather_vector(rows, vector.data());
            EXPECT_EQ(vector, plain) << x << " " << luma_rows;
            EXPECT_EQ(std::count(plain.begin(), plain.end(), 0), 0);
            // Rows below the picture repeat the last one.
            EXPECT_TRUE(std::equal(plain.begin() + 240, plain.begin() + 256,
                                   plain.begin() + 16 * (luma_rows - 1)));
        }
    }
}

} // namespace
} // namespace nolt
