// A whole stream on a real thread and the real clock: test pattern, I_PCM writer, stop.

#include "video/encoders/nal_units.h"
#include "video/encoders/pcm_encoder.h"
#include "video/pixels/test_pattern_source.h"
#include "video/stream/frame_flags.h"
#include "video/stream/handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace nolt {
namespace {

using namespace std::chrono_literals;

// Holds what the stream's callbacks report. The test and the stream thread share it through
// shared_ptr copies, guarded by `mutex`, and `changed` is notified on each delivery.
struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint8_t> flags;
    std::vector<std::uint32_t> numbers;
    std::vector<std::vector<std::uint8_t>> types;
    int started = 0;
    std::uint64_t width = 0, height = 0;
};

TEST(SpawnStream, TestPatternStreamsUntilStopped) {
    auto record = std::make_shared<Record>();
    auto stopped = std::make_shared<std::atomic<int>>(0);
    // Records the size the stream asks for. The test expects 160 x 90 here for a 161 x 91 stream,
    // while the handle keeps 161.
    auto factory = std::make_shared<EncoderFactory>(
        [record](Codec, std::uint64_t w, std::uint64_t h, std::uint64_t fps, std::uint64_t,
                 bool) -> std::expected<std::unique_ptr<VideoEncoder>, HostError> {
            std::lock_guard guard(record->mutex);
            record->width = w;
            record->height = h;
            return make_pcm_encoder(w, h, fps);
        });
    // The callbacks capture `record` and `stopped` by shared_ptr, so the thread keeps them alive
    // until it releases its callbacks.
    auto handle = spawn_stream(
        4, "display-1", Codec::h264, 161, 91, 30, 5000, make_test_source(2), factory,
        [record](std::uint8_t flags, std::uint64_t, std::uint64_t, std::uint32_t number,
                 ByteBuffer bytes) {
            std::lock_guard guard(record->mutex);
            record->flags.push_back(flags);
            record->numbers.push_back(number);
            // Stores the H.264 NAL unit types of each delivered unit, so the test can tell key
            // units from others.
            record->types.push_back(nal_unit_types(bytes, Codec::h264));
            record->changed.notify_all();
        },
        [record](std::expected<void, HostError> outcome) {
            std::lock_guard guard(record->mutex);
            // A failure adds 100, so any failed start makes the count differ from the expected 1.
            record->started += outcome.has_value() ? 1 : 100;
        },
        [record, stopped](std::string) { ++*stopped; });
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(handle->width, 161u) << "the handle keeps the size as given";
    EXPECT_EQ(handle->display_id, "display-1");
    EXPECT_EQ(handle->scale, 1.0);
    EXPECT_FALSE(handle->paused);
    {
        std::unique_lock lock(record->mutex);
        // Waits up to 10 s of real time for eight deliveries; the predicate also covers spurious
        // wake-ups.
        ASSERT_TRUE(record->changed.wait_for(lock, 10s, [&] { return record->flags.size() >= 8; }));
        EXPECT_EQ(record->started, 1);
        EXPECT_EQ(record->width, 160u);
        EXPECT_EQ(record->height, 90u);
        EXPECT_EQ(record->flags[0], frame_flags::keyframe | frame_flags::parameter_sets);
        // In H.264, types 7, 8 and 5 are the sequence parameter set, the picture parameter set and
        // an IDR slice; type 1 below is a non-IDR slice.
        EXPECT_EQ(record->types[0], (std::vector<std::uint8_t>{7, 8, 5}));
        for (std::size_t i = 0; i < record->numbers.size(); ++i)
            EXPECT_EQ(record->numbers[i], i);
        // 30 fps: six skipped pictures after each key picture.
        EXPECT_EQ(record->types[1], (std::vector<std::uint8_t>{1}));
        // Units 0 and 7 are key units with parameter sets, with six units between them.
        EXPECT_EQ(record->flags[7], frame_flags::keyframe | frame_flags::parameter_sets);
    }
    request_keyframe(*handle);
    stop_stream(*handle);
    // The thread lets go of everything it holds when it ends.
    std::weak_ptr<Record> watch = record;
    factory.reset();
    record.reset();
    // Polls for at most 500 × 10 ms, i.e. 5 s of real time.
    for (int i = 0; i < 500 && !watch.expired(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(watch.expired());
    EXPECT_EQ(*stopped, 0) << "a stopped stream does not call back";
    // Sending to an ended stream is harmless.
    set_stream_params(*handle);
}

} // namespace
} // namespace nolt
