#include "video/pixels/conversion.h"
#include "video_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace nolt {
namespace {

using test::blank_frame;
using test::OwnedBgra;

OwnedBgra solid_bgra(std::uint64_t width, std::uint64_t height, int r, int g, int b) {
    OwnedBgra owned;
    owned.bytes.resize(4 * width * height);
    for (std::size_t i = 0; i < width * height; ++i) {
        owned.bytes[4 * i] = static_cast<std::uint8_t>(b);
        owned.bytes[4 * i + 1] = static_cast<std::uint8_t>(g);
        owned.bytes[4 * i + 2] = static_cast<std::uint8_t>(r);
        owned.bytes[4 * i + 3] = 0x5A; // alpha is ignored
    }
    owned.image = {owned.bytes, width, height, 4 * width};
    return owned;
}

std::vector<ConversionKernel> kernels() {
    std::vector<ConversionKernel> list{ConversionKernel::reference, ConversionKernel::rows};
    for (ConversionKernel k : {ConversionKernel::avx2, ConversionKernel::avx512}) {
        if (conversion_kernel_supported(k))
            list.push_back(k);
    }
    return list;
}

TEST(PixelConversion, SolidColoursConvertToTheirFixedValues) {
    struct Case {
        int r, g, b;
        std::uint8_t y, u, v;
    };
    const Case cases[] = {
        {255, 255, 255, 235, 128, 128},
        {0, 0, 0, 16, 128, 128},
        {255, 0, 0, 63, 102, 240},
    };
    for (const Case& c : cases) {
        // 40 x 4 so that the vector kernels see whole blocks, scaled and not.
        const OwnedBgra source = solid_bgra(40, 4, c.r, c.g, c.b);
        for (ConversionKernel kernel : kernels()) {
            for (auto [tw, th] : {std::pair{40, 4}, std::pair{34, 2}}) {
                VideoFrame target = blank_frame(tw, th);
                bgra_to_nv12_with(kernel, source.image, target);
                for (int i = 0; i < tw * th; ++i)
                    ASSERT_EQ(target.nv12[i], c.y) << i;
                for (int i = tw * th; i < tw * th * 3 / 2; i += 2) {
                    ASSERT_EQ(target.nv12[i], c.u);
                    ASSERT_EQ(target.nv12[i + 1], c.v);
                }
            }
        }
    }
}

TEST(PixelConversion, SameSizeChromaAveragesEachBlockAndReusesALoneLastRow) {
    // 2 x 3: rows 0-1 form one block, row 2 pairs with itself.
    const std::array<std::array<int, 3>, 6> rgb{{
        {255, 0, 0},
        {0, 255, 0}, // row 0
        {0, 0, 255},
        {10, 20, 30}, // row 1
        {200, 100, 50},
        {0, 0, 0}, // row 2
    }};
    OwnedBgra source;
    for (auto [r, g, b] : rgb) {
        source.bytes.insert(source.bytes.end(),
                            {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                             static_cast<std::uint8_t>(r), 255});
    }
    source.image = {source.bytes, 2, 3, 8};
    const auto average = [&](std::initializer_list<int> pixels, int channel) {
        int sum = 0;
        for (int p : pixels)
            sum += rgb[p][channel];
        return (sum + 2) >> 2;
    };
    for (ConversionKernel kernel : kernels()) {
        VideoFrame target = blank_frame(2, 3);
        bgra_to_nv12_with(kernel, source.image, target);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(target.nv12[i], rgb_to_y(rgb[i][0], rgb[i][1], rgb[i][2]));
        }
        const int r0 = average({0, 1, 2, 3}, 0), g0 = average({0, 1, 2, 3}, 1),
                  b0 = average({0, 1, 2, 3}, 2);
        EXPECT_EQ(target.nv12[6], rgb_to_u(r0, g0, b0));
        EXPECT_EQ(target.nv12[7], rgb_to_v(r0, g0, b0));
        const int r1 = average({4, 5, 4, 5}, 0), g1 = average({4, 5, 4, 5}, 1),
                  b1 = average({4, 5, 4, 5}, 2);
        EXPECT_EQ(target.nv12[8], rgb_to_u(r1, g1, b1));
        EXPECT_EQ(target.nv12[9], rgb_to_v(r1, g1, b1));
    }
}

// Grey columns: column c has the value grey(c) in every channel.
OwnedBgra grey_columns(std::uint64_t width, std::uint64_t height, int (*grey)(std::uint64_t)) {
    OwnedBgra owned;
    owned.bytes.resize(4 * width * height);
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            const auto v = static_cast<std::uint8_t>(grey(x));
            std::uint8_t* p = owned.bytes.data() + 4 * (y * width + x);
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    }
    owned.image = {owned.bytes, width, height, 4 * width};
    return owned;
}

TEST(PixelConversion, HalvingBlendsEachPairOfSourceColumnsEqually) {
    const OwnedBgra source =
        grey_columns(1920, 1080, [](std::uint64_t x) { return static_cast<int>((x * 37) % 256); });
    for (ConversionKernel kernel : kernels()) {
        VideoFrame target = blank_frame(960, 540);
        bgra_to_nv12_with(kernel, source.image, target);
        for (std::uint64_t k : {0, 1, 100, 479, 958, 959}) {
            const int a = static_cast<int>((2 * k * 37) % 256);
            const int b = static_cast<int>(((2 * k + 1) * 37) % 256);
            const int grey = (a * 128 + b * 128) * 256 >> 16;
            EXPECT_EQ(target.nv12[300 * 960 + k], rgb_to_y(grey, grey, grey)) << k;
        }
    }
}

TEST(PixelConversion, EnlargingStartsAtTheFirstColumnAndRepeatsTheLast) {
    const OwnedBgra source =
        grey_columns(128, 72, [](std::uint64_t x) { return static_cast<int>(x * 2); });
    for (ConversionKernel kernel : kernels()) {
        VideoFrame target = blank_frame(192, 108);
        bgra_to_nv12_with(kernel, source.image, target);
        EXPECT_EQ(target.nv12[0], rgb_to_y(0, 0, 0));
        EXPECT_EQ(target.nv12[191], rgb_to_y(254, 254, 254));
        EXPECT_EQ(target.nv12[107 * 192 + 191], rgb_to_y(254, 254, 254));
        // Column 1 samples 2/3 of the way from column 0 to column 1 (fraction 170 / 256).
        const int grey = (0 * (256 - 170) + 2 * 170) * 256 >> 16;
        EXPECT_EQ(target.nv12[1], rgb_to_y(grey, grey, grey));
    }
}

TEST(PixelConversion, UnusableInputLeavesTheTargetAsItWas) {
    const OwnedBgra source = test::random_bgra(8, 4, 40, 1);
    struct Case {
        const char* what;
        BgraImage image;
        std::uint64_t target_width, target_height, target_bytes;
    };
    const std::span<const std::uint8_t> all = source.bytes;
    const std::uint64_t nv12 = nv12_byte_size(8, 4);
    const Case cases[] = {
        {"zero width", {all, 0, 4, 40}, 8, 4, nv12},
        {"zero height", {all, 8, 0, 40}, 8, 4, nv12},
        {"one byte short", {all.first(all.size() - 1), 8, 4, 40}, 8, 4, nv12},
        {"pitch larger than the bytes", {all, 8, 4, 41}, 8, 4, nv12},
        {"target buffer too small", {all, 8, 4, 40}, 8, 4, nv12 - 1},
        {"zero-sized target", {all, 8, 4, 40}, 0, 4, nv12},
    };
    for (const Case& c : cases) {
        for (ConversionKernel kernel : kernels()) {
            VideoFrame target{ByteBuffer(c.target_bytes), c.target_width, c.target_height};
            std::fill(target.nv12.begin(), target.nv12.end(), 0xAB);
            bgra_to_nv12_with(kernel, c.image, target);
            for (std::uint8_t byte : target.nv12)
                ASSERT_EQ(byte, 0xAB) << c.what;
        }
    }
}

TEST(PixelConversion, FastKernelsMatchTheReferenceOnRandomPictures) {
    struct Case {
        std::uint64_t sw, sh, pad, tw, th;
    };
    const Case cases[] = {
        {64, 32, 0, 64, 32},       {67, 33, 12, 67, 33},      {1, 1, 0, 1, 1},
        {3, 5, 4, 3, 5},           {1000, 562, 0, 1000, 562}, {1920, 1080, 64, 1280, 720},
        {1921, 1081, 0, 960, 540}, {37, 23, 0, 64, 48},       {1, 1, 0, 4, 2},
        {3, 1, 0, 2, 2},           {100, 100, 8, 98, 62},     {640, 360, 0, 650, 366},
        {101, 57, 0, 34, 20},      {1280, 720, 0, 854, 480},  {130, 70, 0, 129, 71},
    };
    std::uint32_t seed = 7;
    for (const Case& c : cases) {
        const OwnedBgra source = test::random_bgra(c.sw, c.sh, 4 * c.sw + c.pad, ++seed);
        VideoFrame expected = blank_frame(c.tw, c.th, 0x11);
        bgra_to_nv12_reference(source.image, expected);
        for (ConversionKernel kernel : kernels()) {
            if (kernel == ConversionKernel::reference)
                continue;
            VideoFrame actual = blank_frame(c.tw, c.th, 0x11);
            bgra_to_nv12_with(kernel, source.image, actual);
            ASSERT_EQ(actual.nv12.to_vector(), expected.nv12.to_vector())
                << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th << " kernel "
                << static_cast<int>(kernel);
        }
    }
    // The dispatching entry point is one of the checked kernels.
    const OwnedBgra source = test::random_bgra(300, 200, 1200, 99);
    VideoFrame expected = blank_frame(200, 100);
    VideoFrame actual = blank_frame(200, 100);
    bgra_to_nv12_reference(source.image, expected);
    bgra_to_nv12(source.image, actual);
    EXPECT_EQ(actual.nv12.to_vector(), expected.nv12.to_vector());
}

} // namespace
} // namespace nolt
