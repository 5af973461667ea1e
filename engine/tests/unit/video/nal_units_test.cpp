#include "video/byte_buffer.h"
#include "video/encoders/nal_units.h"

#include <gtest/gtest.h>

#include <vector>

namespace nolt {
namespace {

using Types = std::vector<std::uint8_t>;

TEST(NalUnits, TypesAreReadAfterThreeAndFourByteStartCodes) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        Codec codec;
        Types types;
    };
    const Case cases[] = {
        {"h264 sps pps idr",
         {0, 0, 0, 1, 0x67, 9, 0, 0, 0, 1, 0x68, 9, 0, 0, 0, 1, 0x65, 9},
         Codec::h264,
         {7, 8, 5}},
        {"three-byte start code", {0, 0, 1, 0x41, 1, 2}, Codec::h264, {1}},
        {"trailing start code adds nothing", {0, 0, 0, 1, 0x65, 7, 0, 0, 1}, Codec::h264, {5}},
        {"empty", {}, Codec::h264, {}},
        {"no start code", {1, 2, 3, 0, 0, 2}, Codec::h264, {}},
        {"hevc vps sps pps idr",
         {0, 0, 0, 1, 0x40, 1, 0, 0, 0, 1, 0x42, 1, 0, 0, 0, 1, 0x44, 1, 0, 0, 1, 0x26, 1},
         Codec::hevc,
         {32, 33, 34, 19}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nal_unit_types(c.bytes, c.codec), c.types) << c.what;
}

TEST(NalUnits, ParameterSetsAndKeyTypes) {
    EXPECT_TRUE(has_parameter_sets(Types{7, 8, 5}, Codec::h264));
    EXPECT_FALSE(has_parameter_sets(Types{7, 5}, Codec::h264));
    EXPECT_TRUE(has_parameter_sets(Types{32, 33, 34, 19}, Codec::hevc));
    EXPECT_FALSE(has_parameter_sets(Types{33, 34, 19}, Codec::hevc));
    EXPECT_TRUE(is_keyframe_type(5, Codec::h264));
    EXPECT_FALSE(is_keyframe_type(1, Codec::h264));
    for (std::uint8_t t = 0; t < 64; ++t) {
        EXPECT_EQ(is_keyframe_type(t, Codec::hevc), t >= 16 && t <= 23) << int(t);
    }
}

TEST(BufferPool, ReusesReturnedBlocksAndKeepsOnlyAFew) {
    BufferPool pool(2);
    const std::uint8_t* first_block = nullptr;
    {
        ByteBuffer a = pool.acquire(1000);
        first_block = a.data();
        EXPECT_EQ(a.size(), 1000u);
    }
    {
        ByteBuffer b = pool.acquire(800); // fits the returned block
        EXPECT_EQ(b.data(), first_block);
        EXPECT_EQ(b.size(), 800u);
        ByteBuffer c = pool.acquire(2000); // nothing free fits: a new block
        EXPECT_NE(c.data(), first_block);
        ByteBuffer moved = std::move(c); // moving does not return anything
        EXPECT_EQ(c.data(), nullptr);
    }
    EXPECT_EQ(pool.allocations(), 2u);
    for (int i = 0; i < 10; ++i) {
        ByteBuffer again = pool.acquire(1500);
        ByteBuffer small = pool.acquire(100);
    }
    EXPECT_EQ(pool.allocations(), 2u);
    {
        // Four at once: two new blocks; only two go back.
        std::vector<ByteBuffer> held;
        for (int i = 0; i < 4; ++i)
            held.push_back(pool.acquire(10));
        EXPECT_EQ(pool.allocations(), 4u);
    }
    std::vector<ByteBuffer> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(pool.acquire(10));
    EXPECT_EQ(pool.allocations(), 5u);
}

TEST(ByteBuffer, GrowsKeepingItsBytes) {
    ByteBuffer buffer;
    const std::uint8_t part[] = {1, 2, 3};
    for (int i = 0; i < 100; ++i)
        buffer.append(part);
    ASSERT_EQ(buffer.size(), 300u);
    EXPECT_EQ(buffer[297], 1);
    EXPECT_EQ(buffer[299], 3);
    buffer.resize(2);
    EXPECT_EQ(buffer.to_vector(), (std::vector<std::uint8_t>{1, 2}));
}

} // namespace
} // namespace nolt
