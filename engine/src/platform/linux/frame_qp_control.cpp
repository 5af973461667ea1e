#include "platform/linux/frame_qp_control.h"

#include <algorithm>
#include <cmath>

namespace nolt::x265 {

namespace {

// How many pictures a predicted picture spreads a bucket excess over.
constexpr double catch_up_pictures = 6;
// A key picture may take this share of the bucket (it is paid back by the pictures after it).
constexpr double key_share = 0.3;
// Smallest picture the model learns from (a picture is never free: headers, slice data).
constexpr double least_bits = 64;
// How far the quantiser moves between two pictures of one kind while the rate stays: down
// slowly (a quiet picture says little about the next), up quickly (the bucket must not fill).
constexpr int step_down = 4;
constexpr int step_up = 6;
// A source slower than the frame rate spreads the rate over its pictures, up to this many
// intervals of the frame rate (a still desktop sends a picture now and then).
constexpr double max_intervals = 4;

double qp_scale(int qp) {
    return std::exp2(qp / 6.0);
}

int qp_for(double complexity, double bits) {
    return static_cast<int>(std::lround(6.0 * std::log2(complexity / std::max(bits, 1.0))));
}

} // namespace

FrameQpControl::FrameQpControl(std::uint64_t bits_per_second, double frames_per_second,
                               std::uint64_t pixels)
    : pixels_(std::max<std::uint64_t>(pixels, 1)) {
    set_rate(bits_per_second, frames_per_second);
    rate_changed_ = false;
}

void FrameQpControl::set_rate(std::uint64_t bits_per_second, double frames_per_second) {
    const double bps = static_cast<double>(std::max<std::uint64_t>(bits_per_second, 1));
    const double interval = 1 / std::max(frames_per_second, 1.0);
    if (interval_ == 0 || interval != min_interval_)
        interval_ = interval;
    bits_per_second_ = bps;
    min_interval_ = interval;
    // Half a second of buffering, as the encoders' own rate control is configured, and never
    // less than two pictures.
    bucket_ = std::max(bps / 2, 2 * bps * interval);
    fill_ = std::min(fill_, bucket_);
    rate_changed_ = true;
}

double FrameQpControl::target_bits(bool key) const {
    const double per_picture = bits_per_picture();
    const double room = std::max(bucket_ - fill_, 0.0);
    if (key)
        return std::max(std::min(key_share * bucket_, 0.8 * room), per_picture);
    const double target = per_picture - fill_ / catch_up_pictures;
    return std::clamp(target, per_picture / 4, std::max(0.8 * room, per_picture / 4));
}

int FrameQpControl::first_qp() const {
    // Bits per pixel of one picture against a middle quantiser for a tenth of a bit per pixel.
    const double bpp = bits_per_picture() / static_cast<double>(pixels_);
    const int qp = static_cast<int>(std::lround(30.0 - 6.0 * std::log2(bpp / 0.15)));
    return std::clamp(qp, 20, 42);
}

int FrameQpControl::next_qp(bool key) const {
    const Model& model = key ? key_ : predicted_;
    double complexity = model.complexity;
    if (!model.known) {
        if (key || !key_.known)
            return first_qp();
        complexity = key_.complexity / 4; // a predicted picture costs a fraction of a key one
    }
    int qp = qp_for(complexity, target_bits(key));
    if (!key && key_.known) {
        // Never so low that a change of the whole picture (as costly as a key picture) would
        // overflow the bucket: a still picture would otherwise drive the quantiser to the floor.
        qp = std::max(qp, qp_for(key_.complexity, bucket_));
    }
    if (model.known && !rate_changed_ && fill_ <= bucket_) {
        qp = std::clamp(qp, model.last_qp - step_down, model.last_qp + step_up);
    }
    return std::clamp(qp, min_qp, max_qp);
}

void FrameQpControl::picture_done(bool key, int qp, std::uint64_t bits,
                                  double seconds_since_previous) {
    // The bucket drains by the time that really passed (bounded, so a long pause does not
    // buy a burst); pictures are budgeted at no more than the frame rate allows.
    const double limit = max_intervals * min_interval_;
    const double elapsed =
        seconds_since_previous > 0 ? std::min(seconds_since_previous, limit) : min_interval_;
    interval_ = 0.5 * interval_ + 0.5 * std::clamp(elapsed, min_interval_, limit);
    const double cost = static_cast<double>(bits);
    fill_ = std::max(fill_ + cost - bits_per_second_ * elapsed, 0.0);
    Model& model = key ? key_ : predicted_;
    const double complexity = std::max(cost, least_bits) * qp_scale(qp);
    model.complexity = model.known ? 0.4 * model.complexity + 0.6 * complexity : complexity;
    model.last_qp = qp;
    model.known = true;
    rate_changed_ = false;
}

} // namespace nolt::x265
