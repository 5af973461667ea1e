// The stream thread on virtual time: a scripted source and encoder, and a recording sink.
// The scripted source looks for a picture every 10 ms of virtual time; each tick lets the
// thread finish one such wait. Between ticks it is blocked, so what it delivered can be read
// without races.

#include "platform/fake/virtual_clock.h"
#include "video/pixels/test_pattern_source.h"
#include "video/stream/frame_flags.h"
#include "video/stream/handle.h"
#include "video/stream/thread.h"
#include "video/unix_time.h"
#include "video_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace nolt {
namespace {

using namespace std::chrono_literals;

// Three NAL units behind 4-byte start codes, with header bytes 0x67, 0x68 and 0x65. The low five
// bits give types 7, 8 and 5, so the thread should flag this unit as a key frame with parameter
// sets.
const std::vector<std::uint8_t> key_unit{0, 0,    0, 1, 0x67, 1, 0,    0, 0,
                                         1, 0x68, 2, 0, 0,    1, 0x65, 3};
// An IDR slice alone (type 5), so the unit is a key frame but carries no parameter sets.
const std::vector<std::uint8_t> key_without_sets{0, 0, 0, 1, 0x65, 3};
// Header 0x41 gives type 1, a non-IDR slice, which is delivered with no flags.
const std::vector<std::uint8_t> delta_unit{0, 0, 0, 1, 0x41, 4};

// Everything the test scripts and observes, shared with the fakes on the stream thread.
struct World {
    // Guards every field below. The fakes take it on the stream thread and the test takes it on
    // its own thread.
    std::mutex mutex;
    // Source
    std::deque<std::expected<std::optional<CapturedFrame>, std::string>> pictures;
    // The width, height and fps of each configure call, in order.
    std::vector<std::array<std::uint64_t, 3>> configures;
    std::optional<HostError> source_factory_error;
    std::optional<HostError> configure_error;
    // Counts down on each call while configure_error is set: 1 lets the first call succeed and
    // fails the second, while 0 fails the first. factory_calls_before_failing works the same way.
    int configure_calls_before_failing = 0;
    // Encoder
    struct Made {
        std::uint64_t width, height;
        bool software_fallback;
    };
    std::vector<Made> encoders_made;
    std::optional<HostError> factory_error;
    int factory_calls_before_failing = 0;
    struct Call {
        std::uint64_t pts;
        bool forced;
    };
    std::vector<Call> encodes;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rates;
    // How many upcoming encode calls fail with "device lost"; each failure uses up one.
    int failures_to_inject = 0;
    bool key_frames_lack_parameter_sets = false;
    // Added to the pts the encoder returns, so chunk times can be made not to match any picture.
    std::int64_t pts_shift = 0;
    // Sink and callbacks
    struct Delivery {
        std::uint8_t flags;
        std::uint64_t pts, capture;
        std::uint32_t frame_no;
        std::size_t bytes;
    };
    std::vector<Delivery> deliveries;
    std::vector<std::expected<void, HostError>> started;
    std::vector<std::string> stopped;
    // on_delivery runs after the sink has released the mutex. on_next_frame runs inside next_frame
    // while the mutex is held, so it must not lock it.
    std::function<void()> on_delivery;
    std::function<void()> on_next_frame;
};

class ScriptedSource final : public FrameSource {
  public:
    // The clock is held by reference, so it must outlive the source; here it is a fixture member.
    ScriptedSource(std::shared_ptr<World> world, Clock& clock) : world_(world), clock_(clock) {}

    std::expected<void, HostError> configure(std::uint64_t w, std::uint64_t h,
                                             std::uint64_t fps) override {
        std::lock_guard guard(world_->mutex);
        world_->configures.push_back({w, h, fps});
        // The call is recorded before the failure check, so failed calls show up in `configures`
        // too.
        if (world_->configure_error && world_->configure_calls_before_failing-- <= 0) {
            return std::unexpected(*world_->configure_error);
        }
        return {};
    }

    // Polls the script every poll_step until the time-out, like a capture that polls its
    // pool; a raised wake ends the wait without a picture.
    std::expected<std::optional<CapturedFrame>, std::string>
    next_frame(std::chrono::nanoseconds timeout, WakeSignal& wake) override {
        // The deadline is fixed once. Each pass waits at most poll_step, so the thread blocks on
        // the virtual clock in 10 ms steps, and tick() can release exactly one step at a time.
        const auto deadline = clock_.now() + timeout;
        for (;;) {
            {
                std::lock_guard guard(world_->mutex);
                if (world_->on_next_frame)
                    world_->on_next_frame();
                // Scripted entries may also be errors, which are returned to the thread as source
                // errors.
                if (!world_->pictures.empty()) {
                    auto next = std::move(world_->pictures.front());
                    world_->pictures.pop_front();
                    return next;
                }
            }
            const auto now = clock_.now();
            // The wait ends without a picture once the deadline has passed or wait_until returns
            // true. Otherwise the loop polls the script again.
            if (now >= deadline || wake.wait_until(clock_, std::min(deadline, now + poll_step)))
                return std::nullopt;
        }
    }

    static constexpr std::chrono::milliseconds poll_step{10};

  private:
    std::shared_ptr<World> world_;
    Clock& clock_;
};

class ScriptedEncoder final : public VideoEncoder {
  public:
    ScriptedEncoder(std::shared_ptr<World> world, std::uint64_t w, std::uint64_t h)
        : world_(world), width_(w), height_(h) {}

    std::expected<std::vector<EncodedChunk>, std::string>
    encode(const VideoFrame& frame, std::uint64_t pts, bool forced) override {
        std::lock_guard guard(world_->mutex);
        world_->encodes.push_back({pts, forced});
        // A frame of another size fails with frame_size_changed_error. The tests then expect a new
        // encoder of the new size, made with software_fallback set.
        if (frame.width != width_ || frame.height != height_) {
            return std::unexpected(std::string(frame_size_changed_error));
        }
        if (world_->failures_to_inject > 0) {
            --world_->failures_to_inject;
            return std::unexpected(std::string("device lost"));
        }
        // A forced encode returns a key unit, or a bare IDR unit when the script asks for it;
        // otherwise it returns a delta unit.
        const auto& bytes = !forced                                  ? delta_unit
                            : world_->key_frames_lack_parameter_sets ? key_without_sets
                                                                     : key_unit;
        std::vector<EncodedChunk> chunks;
        chunks.push_back(
            {ByteBuffer::copy_of(bytes),
             static_cast<std::uint64_t>(static_cast<std::int64_t>(pts) + world_->pts_shift)});
        return chunks;
    }
    void set_rate(std::uint64_t kbps, std::uint64_t fps) override {
        std::lock_guard guard(world_->mutex);
        world_->rates.emplace_back(kbps, fps);
    }
    std::string name() const override { return "scripted"; }

  private:
    std::shared_ptr<World> world_;
    std::uint64_t width_, height_;
};

// start() builds the control channel, the encoder and source factories and the recording callbacks
// around world_. It then runs run_stream on a real thread against the virtual clock. Tests move
// time with tick() or run_to_next_deadline() and read results only while the thread is blocked.
class StreamThreadTest : public ::testing::Test {
  protected:
    void start(std::uint64_t width = 64, std::uint64_t height = 32, std::uint64_t fps = 30) {
        // The test keeps the sender; dropping the last one closes the channel, which also ends the
        // thread.
        auto [sender, receiver] = make_channel<StreamControl>();
        control_ = std::move(sender);
        auto factory = std::make_shared<EncoderFactory>(
            [world =
                 world_](Codec, std::uint64_t w, std::uint64_t h, std::uint64_t, std::uint64_t,
                         bool fallback) -> std::expected<std::unique_ptr<VideoEncoder>, HostError> {
                std::lock_guard guard(world->mutex);
                world->encoders_made.push_back({w, h, fallback});
                // Each call is recorded before the countdown, so a failed remake is still counted
                // in encoders_made.
                if (world->factory_error && world->factory_calls_before_failing-- <= 0) {
                    return std::unexpected(*world->factory_error);
                }
                return std::make_unique<ScriptedEncoder>(world, w, h);
            });
        StreamThreadArgs args{
            .control = std::move(receiver),
            .stop_flag = stop_flag_,
            .encoder_factory = factory,
            .sink =
                [world = world_](std::uint8_t flags, std::uint64_t pts, std::uint64_t capture,
                                 std::uint32_t frame_no, ByteBuffer bytes) {
                    // The hook is copied under the lock and called after it is released, so a hook
                    // may take the mutex itself.
                    std::function<void()> hook;
                    {
                        std::lock_guard guard(world->mutex);
                        world->deliveries.push_back({flags, pts, capture, frame_no, bytes.size()});
                        hook = world->on_delivery;
                    }
                    if (hook)
                        hook();
                },
            .on_started =
                [world = world_](std::expected<void, HostError> outcome) {
                    std::lock_guard guard(world->mutex);
                    world->started.push_back(std::move(outcome));
                },
            .on_stopped =
                [world = world_](std::string reason) {
                    std::lock_guard guard(world->mutex);
                    world->stopped.push_back(std::move(reason));
                },
            .source_factory =
                real_source_
                    ? std::move(real_source_)
                    : SourceFactory([world = world_, clock = &clock_]()
                                        -> std::expected<std::unique_ptr<FrameSource>, HostError> {
                          if (world->source_factory_error)
                              return std::unexpected(*world->source_factory_error);
                          return std::make_unique<ScriptedSource>(world, *clock);
                      }),
            .width = width,
            .height = height,
            .max_fps = fps,
            .bitrate_kbps = 5000,
            .stream_id = 7,
            .codec = Codec::h264,
            .clock = &clock_,
        };
        // Virtual wall time at start. Repeats and re-stamped units carry capture = start_wall_us_
        // + pts, as the tests check.
        start_wall_us_ = now_unix_micros(clock_);
        // finished_ is set once run_stream returns, which ends the waiting loops in settle(),
        // tick() and finish().
        thread_ = std::thread([this, args = std::move(args)]() mutable {
            run_stream(std::move(args));
            finished_ = true;
        });
        // Lets the thread finish its start-up and block first, because tests read started,
        // encoders_made and configures right after start().
        settle();
    }

    // A thread that is still running is stopped by both the flag and a Stop message. finish()
    // keeps advancing time so it can leave any virtual wait before being joined.
    ~StreamThreadTest() override {
        if (!thread_.joinable())
            return;
        stop_flag_->store(true);
        control_.send(stream_control::Stop{});
        finish();
    }

    // Waits (in real time) until the thread blocks again or has ended.
    void settle() {
        // Returns once one waiter is blocked on the virtual clock, after at most 500 × 10 ms of
        // real time, or at once if the thread has ended.
        for (int i = 0; i < 500 && !finished_; ++i) {
            if (clock_.await_waiters(1, 10ms))
                return;
        }
    }

    // Each pass settles, advances 10 ms and settles again, so the thread completes exactly one
    // poll wait per pass.
    void tick(int passes = 1) {
        for (int i = 0; i < passes && !finished_; ++i) {
            settle();
            clock_.advance(ScriptedSource::poll_step);
            settle();
        }
    }

    // Runs the thread from one wake-up to the next: time jumps to the earliest deadline it
    // waits for.
    void run_to_next_deadline() {
        settle();
        // With no pending deadline, time stays where it is.
        if (auto deadline = clock_.next_deadline())
            clock_.advance(*deadline - clock_.now());
        settle();
    }

    void run_until_delivered(std::size_t count) {
        // At most 200 jumps, so a thread that never delivers fails the assertion instead of
        // hanging.
        for (int i = 0; i < 200 && deliveries().size() < count; ++i)
            run_to_next_deadline();
        ASSERT_GE(deliveries().size(), count);
    }

    // Waits in real time, boundedly, for something the thread does without time passing.
    template <typename F> bool eventually(F condition) {
        // Polls for up to 5000 × 1 ms of real time, then checks once more.
        for (int i = 0; i < 5000; ++i) {
            if (condition())
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return condition();
    }

    // Lets the thread run until it has ended, then joins it.
    void finish() {
        // Time keeps moving because the thread may be blocked in a virtual wait. After at most
        // 1000 steps it is joined regardless.
        for (int i = 0; i < 1000 && !finished_; ++i) {
            clock_.advance(ScriptedSource::poll_step);
            std::this_thread::sleep_for(1ms);
        }
        thread_.join();
    }

    SharedFrame picture(std::uint64_t w = 64, std::uint64_t h = 32) {
        // A blank frame of value 100 at the given size; its contents do not matter to the scripted
        // encoder, only its size does.
        return std::make_shared<VideoFrame>(test::blank_frame(w, h, 100));
    }

    void push(SharedFrame frame, std::uint64_t capture_us) {
        std::lock_guard guard(world_->mutex);
        // Queued under the lock, so the source takes it on its next poll along with the capture
        // time given.
        world_->pictures.push_back(CapturedFrame{std::move(frame), capture_us});
    }

    void send(StreamControl message) { control_.send(std::move(message)); }

    // Changes the script while the thread is blocked.
    template <typename F> void script(F change) {
        std::lock_guard guard(world_->mutex);
        change(*world_);
    }

    std::vector<World::Delivery> deliveries() {
        std::lock_guard guard(world_->mutex);
        return world_->deliveries;
    }

    // Virtual wall time elapsed since start(), in microseconds.
    std::uint64_t elapsed_us() const { return now_unix_micros(clock_) - start_wall_us_; }

    fake::VirtualClock clock_;
    // A real picture source instead of the scripted one, when set before start().
    SourceFactory real_source_;
    // Tests that restart the thread replace world_ and reset finished_ first.
    std::shared_ptr<World> world_ = std::make_shared<World>();
    // Shared with the thread through StreamThreadArgs. A test that restarts needs a fresh flag,
    // because the old one stays true.
    std::shared_ptr<std::atomic<bool>> stop_flag_ = std::make_shared<std::atomic<bool>>(false);
    Sender<StreamControl> control_;
    std::thread thread_;
    // Atomic because the stream thread writes it and the test thread reads it.
    std::atomic<bool> finished_ = false;
    std::uint64_t start_wall_us_ = 0;
};

TEST_F(StreamThreadTest, FirstUnitIsAKeyFrameWithParameterSetsAndTimesIncrease) {
    // Only start-up has run, so the started callback, one encoder without fallback and one
    // configure with the requested values are already recorded.
    start(64, 32, 30);
    ASSERT_EQ(world_->started.size(), 1u);
    EXPECT_TRUE(world_->started[0].has_value());
    ASSERT_EQ(world_->encoders_made.size(), 1u);
    EXPECT_FALSE(world_->encoders_made[0].software_fallback);
    EXPECT_EQ(world_->configures.at(0), (std::array<std::uint64_t, 3>{64, 32, 30}));

    // Two pictures in the same instant, right at the start.
    push(picture(), 111);
    push(picture(), 222);
    tick();
    tick(2);
    push(picture(), 333);
    tick();
    const auto got = deliveries();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].flags, frame_flags::keyframe | frame_flags::parameter_sets);
    EXPECT_EQ(got[0].frame_no, 0u);
    EXPECT_EQ(got[0].capture, 111u);
    EXPECT_EQ(got[0].pts, 10'000u); // the first pass waited 10 ms before the picture came
    EXPECT_EQ(got[1].flags, 0);
    EXPECT_EQ(got[1].pts, 10'001u);
    EXPECT_EQ(got[1].frame_no, 1u);
    EXPECT_EQ(got[2].pts, 40'000u);
    EXPECT_EQ(got[2].capture, 333u);
    EXPECT_EQ(world_->encodes[0].forced, true);
    EXPECT_EQ(world_->encodes[1].forced, false);
    EXPECT_TRUE(world_->stopped.empty());
}

// The picture waits before start(), so the thread takes it at virtual time zero; the test expects
// pts 1 rather than 0.
TEST_F(StreamThreadTest, FirstPictureAtTheVeryStartGetsPresentationTimeOne) {
    push(picture(), 5);
    start();
    const auto got = deliveries();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].pts, 1u);
}

TEST_F(StreamThreadTest, ThreeRepeatsFollowAPictureThenNothingUntilANewOne) {
    start();
    push(picture(), 42);
    tick();
    // 150 ticks are 1.5 s of virtual time, which holds three repeats about 250 ms apart and
    // nothing after them.
    tick(150); // 1.5 s without pictures
    auto got = deliveries();
    ASSERT_EQ(got.size(), 4u);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(got[i].flags, frame_flags::repeat) << i;
        EXPECT_GT(got[i].pts - got[i - 1].pts, 250'000u) << i;
        EXPECT_LT(got[i].pts - got[i - 1].pts, 270'000u) << i;
        // A repeat's capture is the wall time at its own pts, not the picture's original 42.
        EXPECT_EQ(got[i].capture, start_wall_us_ + got[i].pts) << "a fresh capture time";
    }
    push(picture(), 4242);
    tick();
    got = deliveries();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[4].flags, 0);
    EXPECT_EQ(got[4].capture, 4242u);
}

TEST_F(StreamThreadTest, RequestedKeyFrameReusesTheLastPictureAfter40Ms) {
    start();
    push(picture(), 42);
    tick();
    // Sent at 10 ms. After three more ticks, 30 ms later, nothing has gone out; after two more, 50
    // ms later, the key frame has.
    send(stream_control::RequestKeyframe{});
    tick(3);
    EXPECT_EQ(deliveries().size(), 1u) << "not yet: 40 ms have not passed";
    tick(2);
    const auto got = deliveries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].flags, frame_flags::keyframe | frame_flags::parameter_sets);
    EXPECT_EQ(got[1].capture, start_wall_us_ + got[1].pts);
    // A request is made once: nothing more follows but the usual repeats.
    tick(20);
    EXPECT_EQ(deliveries().size(), 2u);
}

// A picture that comes before the 40 ms have passed is encoded as the key frame itself, keeping
// its capture time 2.
TEST_F(StreamThreadTest, RequestedKeyFrameUsesANewPictureWhenOneComes) {
    start();
    push(picture(), 1);
    tick();
    send(stream_control::RequestKeyframe{});
    push(picture(), 2);
    tick();
    const auto got = deliveries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].flags, frame_flags::keyframe | frame_flags::parameter_sets);
    EXPECT_EQ(got[1].capture, 2u);
}

TEST_F(StreamThreadTest, PausedStreamDeliversNothingAndResumesWithAKeyFrame) {
    start(64, 32, 30);
    push(picture(), 1);
    tick();
    // Same size and rate as before, so the source is not reconfigured, but the encoder's rate is
    // set to 800 kbps.
    send(stream_control::SetParams{
        .paused = true, .max_fps = 30, .bitrate_kbps = 800, .width = 64, .height = 32});
    tick();
    for (int i = 0; i < 5; ++i)
        push(picture(), 10 + i);
    // One second of pause: the five pictures are taken but none is delivered.
    tick(100);
    EXPECT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(world_->configures.size(), 1u) << "same size and rate: no reconfigure";
    EXPECT_EQ(world_->rates.back(), (std::pair<std::uint64_t, std::uint64_t>{800, 30}));

    send(stream_control::SetParams{
        .paused = false, .max_fps = 30, .bitrate_kbps = 800, .width = 64, .height = 32});
    // Sixty milliseconds after resuming, one unit follows.
    tick(6);
    const auto got = deliveries();
    ASSERT_EQ(got.size(), 2u);
    // The last picture is stale by now, so it goes out as a repeat, but as a key frame.
    EXPECT_EQ(got[1].flags & 3, frame_flags::keyframe | frame_flags::parameter_sets);

    send(stream_control::SetParams{
        .paused = true, .max_fps = 30, .bitrate_kbps = 800, .width = 64, .height = 32});
    // A pause and a resume close together, then a new picture: the first unit after resuming is a
    // key frame made from it.
    tick();
    send(stream_control::SetParams{
        .paused = false, .max_fps = 30, .bitrate_kbps = 800, .width = 64, .height = 32});
    push(picture(), 55);
    tick();
    ASSERT_EQ(deliveries().size(), 3u);
    EXPECT_EQ(deliveries()[2].flags, frame_flags::keyframe | frame_flags::parameter_sets);
    EXPECT_EQ(deliveries()[2].capture, 55u);
}

TEST_F(StreamThreadTest, NewSizeFailsTheEncoderOnceThenASoftwareEncoderTakesOver) {
    start(64, 32, 30);
    push(picture(64, 32), 1);
    tick();
    send(stream_control::SetParams{
        .paused = false, .max_fps = 20, .bitrate_kbps = 900, .width = 32, .height = 16});
    tick();
    // The source is reconfigured with the new size and fps.
    EXPECT_EQ(world_->configures.back(), (std::array<std::uint64_t, 3>{32, 16, 20}));
    push(picture(64, 32), 2); // made before the change: skipped
    push(picture(32, 16), 3); // the old encoder fails on it
    push(picture(32, 16), 4); // a new encoder of the new size
    tick(2);
    const auto got = deliveries();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].capture, 4u);
    EXPECT_EQ(got[1].flags, frame_flags::keyframe | frame_flags::parameter_sets);
    // Exactly two encoders: the first plus one made after the size failure, with no further
    // attempts.
    ASSERT_EQ(world_->encoders_made.size(), 2u);
    EXPECT_EQ(world_->encoders_made[1].width, 32u);
    EXPECT_TRUE(world_->encoders_made[1].software_fallback);
    EXPECT_TRUE(world_->stopped.empty());
}

TEST_F(StreamThreadTest, FailedReconfigureKeepsTheStreamGoing) {
    // Configure succeeds at start and fails on the second call, the reconfigure to 32 x 16.
    world_->configure_error = HostError::internal("no such monitor");
    world_->configure_calls_before_failing = 1;
    start();
    send(stream_control::SetParams{
        .paused = false, .max_fps = 30, .bitrate_kbps = 1, .width = 32, .height = 16});
    tick();
    // Picture 8 fails on the 64 x 32 encoder; picture 9 goes to an encoder made afterwards and is
    // the only delivery.
    push(picture(32, 16), 8); // the running encoder still has the old size
    push(picture(32, 16), 9);
    tick();
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(deliveries()[0].capture, 9u);
    EXPECT_TRUE(world_->stopped.empty());
}

TEST_F(StreamThreadTest, SixthEncodeFailureInARowEndsTheStream) {
    start();
    // Five failures are used up by the first five pictures, and picture 99 is delivered.
    script([](World& w) { w.failures_to_inject = 5; });
    for (int i = 0; i < 5; ++i)
        push(picture(), i);
    push(picture(), 99);
    tick();
    EXPECT_EQ(deliveries().size(), 1u) << "five failures, then a delivery resets the count";
    // Six failures in a row this time; finish() advances time until the thread ends. The reason is
    // "encoder failed: " followed by the encoder's text.
    script([](World& w) { w.failures_to_inject = 6; });
    for (int i = 0; i < 6; ++i)
        push(picture(), i);
    finish();
    ASSERT_EQ(world_->stopped.size(), 1u);
    EXPECT_EQ(world_->stopped[0], "encoder failed: device lost");
}

TEST_F(StreamThreadTest, EncoderThatCannotBeRemadeEndsTheStream) {
    // The factory succeeds at start and fails on its second call, made after the first encode
    // fails. The stream then ends with "encoder: " and the factory's text.
    world_->factory_error = HostError::unsupported("no usable h264 encoder: none");
    world_->factory_calls_before_failing = 1;
    world_->failures_to_inject = 1;
    start();
    push(picture(), 1);
    push(picture(), 2);
    finish();
    ASSERT_EQ(world_->stopped.size(), 1u);
    EXPECT_EQ(world_->stopped[0], "encoder: no usable h264 encoder: none");
}

TEST_F(StreamThreadTest, SourceErrorEndsTheStreamWithItsText) {
    start();
    {
        std::lock_guard guard(world_->mutex);
        // A scripted error entry: next_frame returns it as an error, and its text becomes the stop
        // reason unchanged.
        world_->pictures.push_back(std::unexpected(std::string("capture item closed")));
    }
    finish();
    ASSERT_EQ(world_->stopped.size(), 1u);
    EXPECT_EQ(world_->stopped[0], "capture item closed");
}

TEST_F(StreamThreadTest, StartFailuresGoToTheStartedCallbackOnly) {
    struct Case {
        const char* what;
        void (*arrange)(World&);
    };
    // The same error text comes through whether the source factory, configure or the encoder
    // factory fails.
    const Case cases[] = {
        {"source factory", [](World& w) { w.source_factory_error = HostError::not_found("gone"); }},
        {"configure", [](World& w) { w.configure_error = HostError::not_found("gone"); }},
        {"encoder", [](World& w) { w.factory_error = HostError::not_found("gone"); }},
    };
    for (const Case& c : cases) {
        auto world = std::make_shared<World>();
        c.arrange(*world);
        world_ = world;
        start();
        // Joined directly without advancing time, since a failed start ends the thread by itself.
        thread_.join();
        ASSERT_EQ(world->started.size(), 1u) << c.what;
        ASSERT_FALSE(world->started[0].has_value()) << c.what;
        EXPECT_EQ(world->started[0].error().message, "gone") << c.what;
        EXPECT_TRUE(world->stopped.empty()) << c.what;
        // Reset so settle() in the next start() waits for the new thread.
        finished_ = false;
    }
}

TEST_F(StreamThreadTest, StopAndClosedChannelEndTheThreadWithoutCallback) {
    start();
    send(stream_control::Stop{});
    finish();
    EXPECT_TRUE(world_->stopped.empty());

    world_ = std::make_shared<World>();
    finished_ = false;
    start();
    // Replacing control_ destroys the only sender, closing the channel; this also ends the thread
    // without a callback.
    control_ = Sender<StreamControl>(); // the last sender gone
    finish();
    EXPECT_TRUE(world_->stopped.empty());
}

TEST_F(StreamThreadTest, StopFlagHoldsBackUnitsAndSilencesErrors) {
    // The server sets the flag while the thread waits for a picture.
    start();
    script([this](World& w) {
        // Runs inside next_frame, so the flag is set before the thread sees the picture.
        w.on_next_frame = [this] { stop_flag_->store(true); };
        w.pictures.push_back(CapturedFrame{picture(), 1});
    });
    finish();
    EXPECT_TRUE(deliveries().empty());
    EXPECT_TRUE(world_->stopped.empty());

    world_ = std::make_shared<World>();
    // A fresh flag, because the old one stays true and would stop the new thread at once.
    stop_flag_ = std::make_shared<std::atomic<bool>>(false);
    finished_ = false;
    start();
    script([this](World& w) {
        w.on_next_frame = [this] { stop_flag_->store(true); };
        w.pictures.push_back(std::unexpected(std::string("broken")));
    });
    finish();
    EXPECT_TRUE(world_->stopped.empty());
}

TEST_F(StreamThreadTest, UnitsWithUnknownTimesAreStampedNowAndKeyFramesWithoutSetsFlaggedKeyOnly) {
    // The encoder's times are shifted a second away from the pictures'. The test then expects
    // captures at the wall time of each unit, 10 ms and 40 ms after start, instead of 77 and 78.
    world_->pts_shift = 1'000'000;
    world_->key_frames_lack_parameter_sets = true;
    start();
    push(picture(), 77);
    tick();
    tick(2);
    push(picture(), 78);
    tick();
    const auto got = deliveries();
    ASSERT_EQ(got.size(), 2u);
    // The key unit lacks parameter sets, so only the key-frame flag is set.
    EXPECT_EQ(got[0].flags, frame_flags::keyframe);
    EXPECT_EQ(got[0].capture, start_wall_us_ + 10'000);
    EXPECT_EQ(got[1].capture, start_wall_us_ + 40'000);
    EXPECT_EQ(got[1].flags, 0);
}

TEST_F(StreamThreadTest, ControlMessagesCutALongWaitForAPictureShort) {
    // Nothing scripted: the source would wait out the whole time-out. Virtual time stands
    // still, so whatever the thread does now it does because the message woke it.
    enum class Ending { stop, closed_channel };
    for (Ending ending : {Ending::stop, Ending::closed_channel}) {
        world_ = std::make_shared<World>();
        finished_ = false;
        start();
        push(picture(), 1);
        tick();
        ASSERT_EQ(deliveries().size(), 1u);
        // Virtual time at this point; the checks below show it has not moved.
        const auto at = clock_.now();

        send(stream_control::SetParams{
            .paused = false, .max_fps = 30, .bitrate_kbps = 1234, .width = 64, .height = 32});
        // The SetParams message is known to be handled once set_rate has recorded 1234 kbps.
        EXPECT_TRUE(eventually([&] {
            std::lock_guard guard(world_->mutex);
            return !world_->rates.empty() && world_->rates.back().first == 1234;
        }));
        EXPECT_EQ(clock_.now(), at);

        if (ending == Ending::stop)
            send(stream_control::Stop{});
        else
            control_ = Sender<StreamControl>();
        EXPECT_TRUE(eventually([&] { return finished_.load(); }));
        EXPECT_EQ(clock_.now(), at);
        finish();
        EXPECT_TRUE(world_->stopped.empty());
        control_ = Sender<StreamControl>();
    }
}

TEST_F(StreamThreadTest, TestPatternAt60FpsWakesTheThreadOncePerPicture) {
    // The test pattern source runs on the virtual clock, so its pictures come due at virtual
    // times.
    real_source_ = make_test_source(5, clock_);
    start(64, 36, 60);
    // Start-up already delivered one picture, at virtual time zero.
    ASSERT_EQ(deliveries().size(), 1u) << "the first picture is due at once";
    const std::uint64_t waits_before = clock_.waits_begun();

    for (int i = 0; i < 60; ++i)
        run_to_next_deadline();

    const auto got = deliveries();
    ASSERT_EQ(got.size(), 61u);
    // Each jump to the next deadline gives exactly one picture, so the thread began exactly one
    // wait per picture.
    EXPECT_EQ(clock_.waits_begun() - waits_before, 60u) << "one wait per picture";
    EXPECT_EQ(got[0].pts, 1u);
    for (std::size_t i = 1; i < got.size(); ++i) {
        // The first gap is measured from 0 rather than pts 1, since the first picture came at time
        // zero. At 60 fps, 1'000'000 / 60 is about 16'666.7 µs, so gaps are 16'666 or 16'667.
        const std::uint64_t gap = got[i].pts - (i == 1 ? 0 : got[i - 1].pts);
        EXPECT_TRUE(gap == 16'666 || gap == 16'667) << i << ": " << gap;
        EXPECT_EQ(got[i].flags, 0) << i;
    }
}

TEST_F(StreamThreadTest, AtOneFpsTheThreadWakesForRepeatsAndARequestedKeyFrameOnTime) {
    real_source_ = make_test_source(5, clock_);
    // At 1 fps a picture comes each second, and the repeats fall between pictures.
    start(64, 36, 1);
    const std::uint64_t waits_before = clock_.waits_begun();
    run_until_delivered(5);

    // The picture, three repeats just over 250 ms apart, then the next picture after 1 s.
    auto got = deliveries();
    EXPECT_EQ(got[0].flags, frame_flags::keyframe | frame_flags::parameter_sets);
    for (std::uint64_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(got[i].flags, frame_flags::repeat) << i;
        EXPECT_GE(got[i].pts, 250'000u * i) << i;
        EXPECT_LT(got[i].pts, 250'000u * i + 1000) << i;
    }
    EXPECT_EQ(got[4].flags, 0);
    EXPECT_EQ(got[4].pts, 1'000'000u);
    // Waking every 10 ms would take a hundred waits for this second.
    EXPECT_LT(clock_.waits_begun() - waits_before, 20u);

    // A key frame request, with the next picture a second away: the last one goes out again
    // as a key frame 40 ms after the request.
    const std::uint64_t waits_at_request = clock_.waits_begun();
    send(stream_control::RequestKeyframe{});
    // The request wakes the thread, which then begins a new wait; waits_begun counts that.
    ASSERT_TRUE(eventually([&] { return clock_.waits_begun() > waits_at_request; }))
        << "the request wakes the thread, which then waits anew";
    run_until_delivered(6);
    got = deliveries();
    EXPECT_EQ(got[5].flags, frame_flags::keyframe | frame_flags::parameter_sets);
    // The request came at 1'000'000 µs, so the key frame is due 40 ms later, at 1'040'000 µs.
    EXPECT_EQ(got[5].pts, 1'040'000u);
    EXPECT_EQ(got[5].capture, start_wall_us_ + 1'040'000u);
}

// The cases show how sizes are derived: scale 0.1 gives the same as 0.25 (1920 → 480), and 3.0 the
// same as 1.0. Results are even and at least 2 (1 → 2, 2 × 0.25 → 2). Odd results drop by one
// (1921 → 1920, 1000 × 0.333 = 333 → 332).
TEST(StreamHandle, EncodeSizesAreEvenScaledAndClamped) {
    struct Case {
        std::uint64_t base;
        double scale;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {1920, 0.5, 960},  {1080, 0.5, 540},  {1366, 0.25, 342},  {768, 0.25, 192},
        {1920, 0.1, 480},  {1920, 3.0, 1920}, {2, 0.25, 2},       {1921, 1.0, 1920},
        {1081, 1.0, 1080}, {1, 1.0, 2},       {1000, 0.333, 332},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scaled_size(c.base, c.scale), c.expected) << c.base;
    EXPECT_EQ(even_size(1921), 1920u);
    EXPECT_EQ(even_size(0), 2u);
}

// The handle is paused at scale 0.25, so SetParams should carry 1366 → 342 and 768 → 192 along
// with its fps and bitrate.
TEST(StreamHandle, ControlMessagesCarryTheHandlesSettings) {
    auto [sender, receiver] = make_channel<StreamControl>();
    StreamHandle handle{.control = sender,
                        .display_id = "d",
                        .stop_flag = std::make_shared<std::atomic<bool>>(false),
                        .width = 1366,
                        .height = 768,
                        .max_fps = 30,
                        .bitrate_kbps = 4000,
                        .scale = 0.25,
                        .stream_id = 3,
                        .codec = Codec::h264,
                        .paused = true};
    set_stream_params(handle);
    request_keyframe(handle);
    stop_stream(handle);
    // stop_stream sets the shared flag as well as sending Stop.
    EXPECT_TRUE(handle.stop_flag->load());
    // Messages arrive in the order they were sent: SetParams, then RequestKeyframe, then Stop.
    auto params = std::get<stream_control::SetParams>(*receiver.try_recv());
    EXPECT_TRUE(params.paused);
    EXPECT_EQ(params.width, 342u);
    EXPECT_EQ(params.height, 192u);
    EXPECT_EQ(params.max_fps, 30u);
    EXPECT_EQ(params.bitrate_kbps, 4000u);
    EXPECT_TRUE(std::holds_alternative<stream_control::RequestKeyframe>(*receiver.try_recv()));
    EXPECT_TRUE(std::holds_alternative<stream_control::Stop>(*receiver.try_recv()));
}

} // namespace
} // namespace nolt
