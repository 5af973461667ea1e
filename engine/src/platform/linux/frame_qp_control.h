#pragma once
// A constant-bit-rate controller that picks the quantiser of each picture from the sizes of
// the pictures before it: a leaky bucket of half a second drains at the target rate, and
// each picture is aimed at what the bucket can take. It exists because libx265 3.5 accepts a
// new bit rate through x265_encoder_reconfig but its own rate control keeps reading the old
// one; choosing the quantiser here lets a new rate apply from the next picture, with no new
// encoder and no key frame. Pure arithmetic, so it is tested without an encoder.

#include <cstdint>

namespace nolt::x265 {

class FrameQpControl {
  public:
    static constexpr int min_qp = 12;
    static constexpr int max_qp = 51;

    FrameQpControl(std::uint64_t bits_per_second, double frames_per_second, std::uint64_t pixels);

    // A new target; the next picture already aims at it.
    void set_rate(std::uint64_t bits_per_second, double frames_per_second);

    // The quantiser for the next picture (a key picture or a predicted one).
    int next_qp(bool key) const;

    // What the picture coded with `qp` cost, and the time since the picture before it (the
    // bucket drains by time, so a source that delivers fewer pictures than the frame rate
    // still gets the whole rate).
    void picture_done(bool key, int qp, std::uint64_t bits, double seconds_since_previous);

    // Bits in the bucket beyond what the rate has drained (0 when the stream is below rate).
    double bucket_fill() const { return fill_; }
    double bucket_size() const { return bucket_; }
    double bits_per_picture() const { return bits_per_second_ * interval_; }

  private:
    // Bits a picture of each kind would cost at quantiser 0; a picture at qp costs about
    // complexity / 2^(qp / 6).
    struct Model {
        double complexity = 0;
        int last_qp = 0;
        bool known = false;
    };

    double target_bits(bool key) const;
    int first_qp() const;

    double bits_per_second_ = 0;
    double min_interval_ = 0; // seconds between pictures at the frame rate
    double interval_ = 0;     // seconds between recent pictures, at least min_interval_
    double bucket_ = 0;
    double fill_ = 0;
    std::uint64_t pixels_ = 0;
    Model key_;
    Model predicted_;
    bool rate_changed_ = false;
};

} // namespace nolt::x265
