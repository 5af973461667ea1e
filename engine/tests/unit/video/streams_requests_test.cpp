// The stream requests against a Host with scripted sources, encoders and virtual displays:
// their error rows, the settled rates, the budget, superseding, closing and the callbacks.

#include "host/lifecycle.h"
#include "host/streams/lifecycle.h"
#include "host/streams/requests.h"
#include "host/streams/table.h"
#include "platform/fake/data_protection_fake.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>
#include <unistd.h>

namespace nolt {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Adds fail for ids starting with "vd-bad"; "vd-on" displays are active from the start.
class ScriptedVirtualDisplays final : public VirtualDisplays {
  public:
    // Every id not starting with "vd-bad" is accepted with no side effect; the refusal text comes
    // back to the client as "internal: driver said no", and the Host then marks that display as
    // failed.
    std::expected<void, HostError> add_virtual_display(const StoredDisplay& display) override {
        if (display.display_id.starts_with("vd-bad"))
            return std::unexpected(HostError::internal("driver said no"));
        return {};
    }
    void remove_all_virtual_displays() override {}
    // Only ids starting with "vd-on" count as active, so "vd-off" and "vd-bad" are reported
    // inactive.
    bool is_virtual_display_active(std::string_view id) override { return id.starts_with("vd-on"); }
    bool driver_usable() override { return true; }
};

// Never has a picture; the stream just idles.
class EmptySource final : public FrameSource {
  public:
    // Accepts any size and rate, so configuration never fails a stream.
    std::expected<void, HostError> configure(std::uint64_t, std::uint64_t, std::uint64_t) override {
        return {};
    }
    std::expected<std::optional<CapturedFrame>, std::string>
    next_frame(std::chrono::nanoseconds timeout, WakeSignal& wake) override {
        // Waits on the wake signal for the given timeout, then returns an empty optional, meaning
        // no frame and no error.
        wake.wait_for(system_clock(), timeout);
        return std::nullopt;
    }
};

// Turns every frame into zero chunks and ignores rate changes; the fixture's encoder factory hands
// one out whenever encoder_error is empty.
class NullEncoder final : public VideoEncoder {
  public:
    std::expected<std::vector<EncodedChunk>, std::string> encode(const VideoFrame&, std::uint64_t,
                                                                 bool) override {
        return std::vector<EncodedChunk>{};
    }
    void set_rate(std::uint64_t, std::uint64_t) override {}
    std::string name() const override { return "null"; }
};

// Builds a stored display that defaults to 1920 x 1080 at 60 fps with serial 1; the budget and
// bitrate figures in the tests below are derived from these sizes.
StoredDisplay display(std::string id, SourceType type, std::int64_t w = 1920, std::int64_t h = 1080,
                      std::int64_t fps = 60) {
    StoredDisplay d;
    d.display_id = std::move(id);
    d.name = "Display";
    d.source_type = type;
    d.width = w;
    d.height = h;
    d.fps = fps;
    d.serial = 1;
    return d;
}

// Builds a Host with a fresh temporary state directory, scripted virtual displays, a switchable
// encoder factory and two client sessions, numbered 1 and 2.
class StreamRequests : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/nolt-streams-test-XXXXXX";
        // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is a writable
        // char array and not a string literal.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        HostConfig config;
        config.state_dir = root_ / "state";
        config.file_secrets = true;
        config.port = 0;
        HostWiring wiring = default_host_wiring();
        wiring.data_protection = &protection_;
        wiring.make_virtual_displays = [] { return std::make_unique<ScriptedVirtualDisplays>(); };
        // The lambda captures this and reads encoder_error on each call, so a test can set that
        // error after SetUp and have the next stream's encoder creation fail with it.
        wiring.encoder_factory = std::make_shared<const EncoderFactory>(
            [this](Codec, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t,
                   bool) -> std::expected<std::unique_ptr<VideoEncoder>, HostError> {
                if (encoder_error)
                    return std::unexpected(*encoder_error);
                return std::make_unique<NullEncoder>();
            });
        auto host = create_host(config, std::move(wiring));
        ASSERT_TRUE(host) << host.error();
        host_ = *host;
        auto& displays = host_->state.topology.topology.displays;
        // The list covers three 1080p test displays, one existing screen, three virtual displays
        // whose scripted behaviour differs by id prefix, and a 720p display at 30 fps.
        displays = {display("test-a", SourceType::test),
                    display("test-b", SourceType::test),
                    display("test-c", SourceType::test),
                    display("mirror-a", SourceType::existing),
                    display("vd-on", SourceType::virtual_display),
                    display("vd-bad", SourceType::virtual_display),
                    display("vd-off", SourceType::virtual_display),
                    display("test-30", SourceType::test, 1280, 720, 30)};
        // Reads the fixture's codecs at call time, so a test that narrows the list, as the
        // error-row test does, changes what the Host sees.
        environment_.available_codecs = [this] { return codecs; };
        // With capture reported unsupported, opening an existing display or an already active
        // virtual one fails with the permission_denied row.
        environment_.capture_supported = [] { return false; };
        // Every display, whatever its type, gets a source that never yields a frame.
        environment_.source_factory = [](PlatformServices&, const StoredDisplay&) {
            return SourceFactory([]() -> std::expected<std::unique_ptr<FrameSource>, HostError> {
                return std::make_unique<EmptySource>();
            });
        };
        environment_.clock = &system_clock();
        first_ = add_session(1);
        second_ = add_session(2);
    }

    void TearDown() override {
        {
            std::lock_guard guard(host_->mutex);
            stop_all_streams(host_->state);
        }
        // The stream threads are detached; each holds its session through the frame sink
        // until it has ended. Wait for them, so none outlives the test.
        for (const Client* client : {&first_, &second_}) {
            // Each session has two owners here, the Client and the Host's session map; any extra
            // reference comes from a stream thread. The loop polls up to 500 times at 2 ms, about
            // one second, before failing the check.
            for (int i = 0; i < 500 && client->session.use_count() > 2; ++i)
                std::this_thread::sleep_for(2ms);
            EXPECT_EQ(client->session.use_count(), 2) << "a stream thread did not end";
        }
        std::this_thread::sleep_for(5ms);
        // The error_code overload keeps a cleanup failure from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    struct Client {
        std::shared_ptr<ClientSession> session;
        Receiver<SendItem> queue;
    };

    // Opens the session's send queue, then registers the session in the Host's map under its
    // number while holding the Host lock.
    Client add_session(std::uint64_t number) {
        auto session = std::make_shared<ClientSession>(number, "peer", net::Socket{});
        auto queue = session->open_send_queue();
        std::lock_guard guard(host_->mutex);
        host_->state.sessions.emplace(number, session);
        return Client{session, std::move(*queue)};
    }

    // Routes OPEN_STREAM to the open handler with the fixture's environment and every other type
    // to the general stream handler, holding the Host lock for the whole call.
    std::expected<void, HostError> request(Client& client, Control control) {
        std::lock_guard guard(host_->mutex);
        if (control.type == "OPEN_STREAM")
            return handle_open_stream(*host_, host_->state, client.session, control, environment_);
        return handle_stream_request(*host_, host_->state, client.session, control);
    }

    // The default request id 1 is what comes back as replyTo in the answer.
    std::expected<void, HostError> open(Client& client, std::string display_id,
                                        std::string codec = "h264", std::int64_t id = 1) {
        Control control;
        control.type = "OPEN_STREAM";
        control.id = id;
        control.display_id = std::move(display_id);
        control.codec = std::move(codec);
        return request(client, control);
    }

    // The next control message of that type sent to the client, or null after `wait`.
    // Messages queued under the Host lock are there when the request returns, so checking
    // for absence needs no wait.
    nlohmann::json next_message(Client& client, std::string_view type,
                                std::chrono::milliseconds wait = 5s) {
        // Polls the queue every 2 ms until the deadline; with a wait of 0 ms it reads only what is
        // already queued.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            auto item = client.queue.try_recv();
            if (!item) {
                if (std::chrono::steady_clock::now() >= deadline)
                    return nullptr;
                std::this_thread::sleep_for(2ms);
                continue;
            }
            // Only items of type 16 are parsed as JSON control messages; video records are type
            // 17. Any item skipped here, including JSON messages of another type, is consumed and
            // lost to later calls.
            if (item->type != 16)
                continue;
            auto message = nlohmann::json::parse(item->payload.begin(), item->payload.end());
            if (message["type"] == type)
                return message;
        }
    }

    // Opens a stream and waits for its STREAM_OPENED.
    nlohmann::json open_and_wait(Client& client, std::string display_id,
                                 std::string codec = "h264") {
        auto opened = open(client, std::move(display_id), std::move(codec));
        EXPECT_TRUE(opened) << (opened ? "" : error_text(opened.error()));
        return next_message(client, "STREAM_OPENED");
    }

    // Renders a result as "ok" or its error text, so whole error rows can be compared as strings.
    static std::string failure(const std::expected<void, HostError>& result) {
        return result ? "ok" : error_text(result.error());
    }

    fs::path root_;
    fake::FakeDataProtection protection_;
    std::shared_ptr<Host> host_;
    StreamEnvironment environment_;
    std::vector<Codec> codecs{Codec::h264, Codec::hevc};
    // When set, the encoder factory returns this error in place of an encoder.
    std::optional<HostError> encoder_error;
    Client first_;
    Client second_;
};

// Runs each bad open in turn and then checks that none of them left a stream, took an id, or
// marked any display other than "vd-bad" as failed.
TEST_F(StreamRequests, OpenStreamErrorRows) {
    // With only h264 available, an hevc request hits the unsupported row, while "H264" fails
    // earlier as a bad codec because the codec name is compared case-sensitively.
    codecs = {Codec::h264};
    struct Case {
        std::optional<std::string> display_id;
        std::optional<std::string> codec;
        std::string error;
    };
    const Case cases[] = {
        {std::nullopt, "h264", "not_found: no such display"},
        {"nothing", "h264", "not_found: no such display"},
        {"test-a", std::nullopt, "bad_request: codec must be h264 or hevc"},
        {"test-a", "H264", "bad_request: codec must be h264 or hevc"},
        {"test-a", "hevc", "unsupported: no hevc encoder is available on this PC"},
        {"mirror-a", "h264",
         "permission_denied: screen capture (Windows.Graphics.Capture) is not available on this "
         "PC"},
        {"vd-on", "h264",
         "permission_denied: screen capture (Windows.Graphics.Capture) is not available on this "
         "PC"},
        {"vd-bad", "h264", "internal: driver said no"},
    };
    for (const auto& c : cases) {
        Control control;
        control.type = "OPEN_STREAM";
        control.display_id = c.display_id;
        control.codec = c.codec;
        EXPECT_EQ(failure(request(first_, control)), c.error) << c.display_id.value_or("-");
    }
    std::lock_guard guard(host_->mutex);
    EXPECT_TRUE(host_->state.streams.empty());
    EXPECT_EQ(host_->state.failed_displays, std::set<std::string>{"vd-bad"});
    EXPECT_EQ(host_->state.next_stream_id, 1u); // no id was taken
}

// The failure mark on "vd-off" is cleared by the open attempt even though that same request then
// fails on capture permission.
TEST_F(StreamRequests, AVirtualDisplayIsAddedAndItsFailureMarkCleared) {
    host_->state.failed_displays.insert("vd-off");
    EXPECT_EQ(failure(open(first_, "vd-off")),
              "permission_denied: screen capture (Windows.Graphics.Capture) is not available on "
              "this PC");
    EXPECT_TRUE(host_->state.failed_displays.empty());
}

TEST_F(StreamRequests, StreamOpenedReportsTheSettledStream) {
    auto opened = open_and_wait(first_, "test-a");
    EXPECT_EQ(opened, nlohmann::json::parse(R"({"type": "STREAM_OPENED", "streamId": 1,
        "displayId": "test-a", "codec": "h264", "pixelSize": {"width": 1920, "height": 1080},
        "fps": 60, "bitrateKbps": 20000, "replyTo": 1})"));
    // Worked value for the existing comment: with the exact pixel ratio 921600 / 2073600 = 4/9,
    // 20000 x 4/9 = 8888.9, x sqrt(30/60) = 6285.4, x 0.6 = 3771.3, which the row expects as 3771.
    auto hevc = open_and_wait(first_, "test-30", "hevc");
    EXPECT_EQ(hevc["fps"], 30);
    EXPECT_EQ(hevc["bitrateKbps"], 3771); // 20000 x 0.444 x sqrt(0.5) x 0.6
    EXPECT_EQ(hevc["streamId"], 2);

    std::lock_guard guard(host_->mutex);
    // stream_owners maps each stream id to the number of the session that opened it.
    EXPECT_EQ(host_->state.stream_owners, (std::map<std::uint32_t, std::uint64_t>{{1, 1}, {2, 1}}));
    std::lock_guard stream_guard(first_.session->stream_mutex);
    EXPECT_EQ(first_.session->stream_state.stream_controls.size(), 2u);
}

TEST_F(StreamRequests, AStreamThatFailsToStartIsReportedAndForgotten) {
    // The open request itself succeeds; the encoder failure arrives later as an ERROR carrying the
    // request id 42 as replyTo, and the stream is removed from every table.
    encoder_error = HostError::unsupported("no usable h264 encoder: none here");
    ASSERT_TRUE(open(first_, "test-a", "h264", 42));
    auto error = next_message(first_, "ERROR");
    EXPECT_EQ(error, nlohmann::json::parse(R"({"type": "ERROR", "code": "unsupported",
        "message": "no usable h264 encoder: none here", "replyTo": 42})"));
    std::lock_guard guard(host_->mutex);
    EXPECT_TRUE(host_->state.streams.empty());
    EXPECT_TRUE(host_->state.stream_owners.empty());
    std::lock_guard stream_guard(first_.session->stream_mutex);
    EXPECT_TRUE(first_.session->stream_state.stream_controls.empty());
}

TEST_F(StreamRequests, BudgetAllowsExactlyItsPixelRateAndPausedStreamsDoNotCount) {
    // 41472000 = 2 x 1920 x 1080 x 10, so two 1080p displays fit at the 10 fps floor and a third
    // does not. Reopening test-b replaces stream 2, and pausing stream 1 releases its share so
    // test-c fits.
    first_.session->max_pixel_rate = 41472000; // two 1920 x 1080 displays at 10 fps
    ASSERT_TRUE(open(first_, "test-a"));
    ASSERT_TRUE(open(first_, "test-b"));
    EXPECT_EQ(failure(open(first_, "test-c")),
              "budget_exceeded: too many displays for this device (even at 10 fps)");
    // Replacing a stream of the same display frees its share first.
    EXPECT_EQ(failure(open(first_, "test-b")), "ok");

    Control pause;
    pause.type = "SET_STREAM_PARAMS";
    pause.stream_id = 1;
    pause.paused = true;
    ASSERT_TRUE(request(first_, pause));
    EXPECT_EQ(failure(open(first_, "test-c")), "ok");

    // The budget is per headset.
    second_.session->max_pixel_rate = 20736000;
    // 20736000 covers one 1080p display at 10 fps; test-30 needs 1280 x 720 x 10 = 9216000, and
    // session 1's streams are not counted against it.
    EXPECT_EQ(failure(open(second_, "test-30")), "ok");
}

TEST_F(StreamRequests, ASecondOpenSupersedesTheFirstEvenWhenItThenFails) {
    ASSERT_TRUE(open(first_, "test-a"));
    // A budget of 1 makes this open fail, yet the first session's stream on the same display is
    // already closed as superseded, and the failed open takes no stream id.
    second_.session->max_pixel_rate = 1;
    EXPECT_EQ(failure(open(second_, "test-a")),
              "budget_exceeded: too many displays for this device (even at 10 fps)");
    EXPECT_EQ(next_message(first_, "STREAM_CLOSED"),
              nlohmann::json::parse(
                  R"({"type": "STREAM_CLOSED", "streamId": 1, "reason": "superseded"})"));
    std::lock_guard guard(host_->mutex);
    EXPECT_TRUE(host_->state.streams.empty());
    EXPECT_EQ(host_->state.next_stream_id, 2u);
}

TEST_F(StreamRequests, SetStreamParamsChecksScaleFirstAndClampsTheRest) {
    ASSERT_TRUE(open(first_, "test-a"));
    Control control;
    control.type = "SET_STREAM_PARAMS";
    control.scale = 0.2;
    // Scale is validated before the stream id is looked up, so a bad scale is reported even with
    // no stream_id set; NaN is rejected as well.
    EXPECT_EQ(failure(request(first_, control)), "bad_request: scale must be 0.25\u20131.0");
    control.scale = std::nan("");
    EXPECT_EQ(failure(request(first_, control)), "bad_request: scale must be 0.25\u20131.0");
    control.scale = 1.0;
    EXPECT_EQ(failure(request(first_, control)), "not_found: no such stream");
    control.stream_id = 1;
    // A stream owned by another session is reported as not found rather than as forbidden.
    EXPECT_EQ(failure(request(second_, control)), "not_found: no such stream");

    control.id = 9;
    control.scale = 0.5;
    control.max_fps = 120;
    control.bitrate_kbps = 100;
    // The request asks for 120 fps and 100 kbps; the checks below expect these to be clamped to
    // the display's 60 fps and to a 500 kbps floor.
    EXPECT_EQ(failure(request(first_, control)), "ok");
    EXPECT_EQ(next_message(first_, "OK"), nlohmann::json::parse(R"({"type":"OK","replyTo":9})"));
    {
        std::lock_guard guard(host_->mutex);
        const StreamHandle& handle = host_->state.streams.at(1);
        EXPECT_EQ(handle.max_fps, 60u);
        EXPECT_EQ(handle.bitrate_kbps, 500u);
        EXPECT_EQ(handle.scale, 0.5);
        EXPECT_FALSE(handle.paused);
        // A display that is gone limits the frame rate to 60.
        host_->state.topology.topology.displays.clear();
    }
    // A fresh Control leaves scale and paused unset, which shows that absent fields leave the
    // stream's current values unchanged.
    control = Control{};
    control.type = "SET_STREAM_PARAMS";
    control.stream_id = 1;
    control.max_fps = 90;
    EXPECT_EQ(failure(request(first_, control)), "ok");
    std::lock_guard guard(host_->mutex);
    EXPECT_EQ(host_->state.streams.at(1).max_fps, 60u);
    EXPECT_EQ(host_->state.streams.at(1).scale, 0.5); // absent fields keep their values
}

TEST_F(StreamRequests, CloseStreamAnswersOkWithoutStreamClosed) {
    ASSERT_TRUE(open(first_, "test-a"));
    {
        std::lock_guard guard(first_.session->stream_mutex);
        // The stream is marked as dropping beforehand, so the checks at the end show that closing
        // it also clears that mark.
        first_.session->stream_state.dropping_streams.insert(1);
    }
    Control control;
    control.type = "CLOSE_STREAM";
    control.stream_id = 1;
    EXPECT_EQ(failure(request(second_, control)), "not_found: no such stream");
    control.stream_id = -1;
    EXPECT_EQ(failure(request(first_, control)), "not_found: no such stream");
    control.stream_id = 1;
    EXPECT_EQ(failure(request(first_, control)), "ok");
    EXPECT_FALSE(next_message(first_, "OK").is_null());
    // A 0 ms wait is enough, because anything sent under the Host lock is already queued when the
    // request returns.
    EXPECT_TRUE(next_message(first_, "STREAM_CLOSED", 0ms).is_null());
    std::lock_guard guard(first_.session->stream_mutex);
    EXPECT_TRUE(first_.session->stream_state.dropping_streams.empty());
    EXPECT_TRUE(first_.session->stream_state.stream_controls.empty());
}

TEST_F(StreamRequests, RequestKeyframeReachesOnlyTheOwnersStream) {
    ASSERT_TRUE(open(first_, "test-a"));
    Control control;
    control.type = "REQUEST_KEYFRAME";
    control.stream_id = 1;
    EXPECT_EQ(failure(request(second_, control)), "not_found: no such stream");
    EXPECT_EQ(failure(request(first_, control)), "ok");
}

TEST_F(StreamRequests, StreamIdsBeyondThirtyTwoBitsNameNoStream) {
    ASSERT_TRUE(open(first_, "test-a"));
    // Each id either exceeds 32 bits or is negative; two of them would name stream 1 if only their
    // low 32 bits were used.
    const std::int64_t ids[] = {
        (std::int64_t{1} << 32) + 1, // low 32 bits: stream 1
        std::int64_t{1} << 32,
        std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::int64_t>::min(),
        -1,
        -((std::int64_t{1} << 32) - 1), // two's complement: low 32 bits 1
    };
    for (const char* type : {"CLOSE_STREAM", "SET_STREAM_PARAMS", "REQUEST_KEYFRAME"}) {
        for (std::int64_t id : ids) {
            Control control;
            control.type = type;
            control.stream_id = id;
            // paused is set so that a SET_STREAM_PARAMS that wrongly reached stream 1 would show
            // up as a paused stream in the final check.
            control.paused = true;
            EXPECT_EQ(failure(request(first_, control)), "not_found: no such stream")
                << type << " " << id;
        }
    }
    std::lock_guard guard(host_->mutex);
    ASSERT_TRUE(host_->state.streams.contains(1));
    EXPECT_FALSE(host_->state.streams.at(1).paused);
}

TEST_F(StreamRequests, AStreamThatStopsByItselfIsClosedWithItsReason) {
    ASSERT_TRUE(open(first_, "test-a"));
    ASSERT_FALSE(next_message(first_, "STREAM_OPENED").is_null());
    // The stop callback closes the stream and passes its reason through unchanged in
    // STREAM_CLOSED.
    on_stream_stopped(host_, 1, "encoder failed: boom");
    EXPECT_EQ(next_message(first_, "STREAM_CLOSED"),
              nlohmann::json::parse(
                  R"({"type": "STREAM_CLOSED", "streamId": 1, "reason": "encoder failed: boom"})"));
    // Late callbacks for a stream that is gone do nothing.
    on_stream_started(host_, 5, 1, 1, {});
    on_stream_stopped(host_, 1, "again");
    EXPECT_TRUE(next_message(first_, "STREAM_CLOSED", 0ms).is_null());
}

TEST_F(StreamRequests, PixelRateCountsOnlyTheConnectionsRunningStreams) {
    // Streams are numbered in opening order: 1 is test-a and 2 is test-30 for session 1, and 3 is
    // test-b for session 2.
    ASSERT_TRUE(open(first_, "test-a"));
    ASSERT_TRUE(open(first_, "test-30"));
    ASSERT_TRUE(open(second_, "test-b"));
    Control scale;
    scale.type = "SET_STREAM_PARAMS";
    scale.stream_id = 2;
    scale.scale = 0.5;
    ASSERT_TRUE(request(first_, scale));
    std::lock_guard guard(host_->mutex);
    // Rates are counted at the 10 fps floor: 1920 x 1080 x 10 = 20736000 for test-a, plus test-30
    // at half scale, 640 x 360 x 10 = 2304000, giving 23040000.
    EXPECT_EQ(pixel_rate_in_use(host_->state, 1), 20736000u + 640u * 360u * 10u);
    EXPECT_EQ(pixel_rate_in_use(host_->state, 2), 20736000u);
    // A session number with no streams yields 0.
    EXPECT_EQ(pixel_rate_in_use(host_->state, 3), 0u);
    stop_all_streams(host_->state);
    EXPECT_TRUE(host_->state.stream_owners.empty());
    EXPECT_EQ(pixel_rate_in_use(host_->state, 1), 0u);
}

} // namespace
} // namespace nolt
