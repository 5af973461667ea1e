// The per-picture quantiser control of the software HEVC encoder, driven by a model encoder
// whose pictures cost complexity / 2^(qp / 6) bits with some spread, as real pictures do.

#include "platform/linux/frame_qp_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace nolt {
namespace {

using x265::FrameQpControl;

constexpr double fps = 30;
constexpr std::uint64_t pixels = 640 * 360;

// A model encoder: a key picture costs five predicted ones; each picture varies by up to
// +-20 % around the content's cost, in a fixed pseudo-random pattern.
class ModelEncoder {
  public:
    explicit ModelEncoder(double complexity) : complexity_(complexity) {}
    void set_complexity(double complexity) { complexity_ = complexity; }

    // Seconds between pictures (the source's pace, not necessarily the frame rate).
    void set_interval(double seconds) { interval_ = seconds; }

    std::uint64_t code(FrameQpControl& control, bool key) {
        const int qp = control.next_qp(key);
        seed_ = seed_ * 1664525u + 1013904223u;
        const double spread = 0.8 + 0.4 * static_cast<double>(seed_ >> 8) / (1u << 24);
        const double cost = (key ? 5 : 1) * complexity_ * spread / std::exp2(qp / 6.0);
        const auto bits = static_cast<std::uint64_t>(std::max(cost, 200.0));
        control.picture_done(key, qp, bits, interval_);
        return bits;
    }

    // Codes `count` predicted pictures; returns their bits.
    std::vector<std::uint64_t> run(FrameQpControl& control, int count) {
        std::vector<std::uint64_t> bits;
        for (int i = 0; i < count; ++i)
            bits.push_back(code(control, false));
        return bits;
    }

  private:
    double complexity_;
    double interval_ = 1 / fps;
    std::uint32_t seed_ = 1;
};

// Bits per second over pictures [from, to).
double rate_of(const std::vector<std::uint64_t>& bits, int from, int to) {
    double sum = 0;
    for (int i = from; i < to; ++i)
        sum += static_cast<double>(bits[i]);
    return sum * fps / (to - from);
}

// Content that costs about 2 Mbit/s at quantiser 30 (busy desktop content at this size).
constexpr double busy = 2'000'000 / fps * 32;

TEST(FrameQpControl, HoldsTheRateAndFollowsEveryChangeWithinASecond) {
    struct Change {
        std::uint64_t from_bps;
        std::uint64_t to_bps;
    };
    for (const Change change : {Change{6'000'000, 1'500'000}, Change{1'500'000, 6'000'000},
                                Change{4'000'000, 500'000}, Change{500'000, 8'000'000}}) {
        SCOPED_TRACE(testing::Message() << change.from_bps << " -> " << change.to_bps);
        FrameQpControl control(change.from_bps, fps, pixels);
        ModelEncoder encoder(busy);
        (void)encoder.code(control, true);
        const auto before = encoder.run(control, 60);
        const double settled = rate_of(before, 30, 60);
        EXPECT_GT(settled, 0.8 * change.from_bps);
        EXPECT_LT(settled, 1.1 * change.from_bps);

        control.set_rate(change.to_bps, fps);
        const auto after = encoder.run(control, 60);
        // From half a second after the change on, the stream runs at the new rate.
        const double followed = rate_of(after, 15, 45);
        EXPECT_GT(followed, 0.75 * change.to_bps);
        EXPECT_LT(followed, 1.15 * change.to_bps);
    }
}

// The rate is bits per second whatever the pace of the source: a capture that delivers half
// the frame rate gets bigger pictures, one that delivers more gets smaller ones.
TEST(FrameQpControl, SpendsTheRateOverThePicturesThatCome) {
    for (const double pictures_per_second : {fps / 2, fps * 2}) {
        SCOPED_TRACE(testing::Message() << pictures_per_second << " pictures a second");
        FrameQpControl control(2'000'000, fps, pixels);
        ModelEncoder encoder(busy);
        encoder.set_interval(1 / pictures_per_second);
        (void)encoder.code(control, true);
        const int second = static_cast<int>(pictures_per_second);
        const auto bits = encoder.run(control, 3 * second);
        double sum = 0;
        for (int i = second; i < 3 * second; ++i)
            sum += static_cast<double>(bits[i]);
        const double bps = sum / 2;
        EXPECT_GT(bps, 0.8 * 2'000'000);
        EXPECT_LT(bps, 1.15 * 2'000'000);
    }
}

TEST(FrameQpControl, KeyPicturesAndSuddenChangesStayWithinTheBucket) {
    FrameQpControl control(2'000'000, fps, pixels);
    ModelEncoder encoder(busy);
    const std::uint64_t first = encoder.code(control, true);
    EXPECT_LE(first, control.bucket_size());

    // A still picture makes predicted pictures nearly free; when the whole picture then
    // changes, the first busy picture must not overflow the bucket.
    encoder.set_complexity(busy / 400);
    (void)encoder.run(control, 90);
    encoder.set_complexity(busy);
    const auto busy_again = encoder.run(control, 30);
    EXPECT_LE(busy_again.front(), control.bucket_size());
    EXPECT_LT(rate_of(busy_again, 0, 30), 1.3 * 2'000'000);

    // A key picture asked for in the middle of the stream takes a share of the bucket, and
    // the pictures after it pay it back.
    const std::uint64_t key = encoder.code(control, true);
    EXPECT_GT(key, 2 * control.bits_per_picture());
    EXPECT_LE(key, control.bucket_size() / 2);
    const auto after_key = encoder.run(control, 30);
    EXPECT_LT((rate_of(after_key, 0, 30) * 30 / fps + key) / 31 * fps, 1.3 * 2'000'000);
}

} // namespace
} // namespace nolt
