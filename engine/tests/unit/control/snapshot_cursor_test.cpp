/*
 * Covers three things: the Host's JSON state snapshot, the bridge operations that take a Host and
 * wrap the display manager, and the cursor follower, both as single ticks and as a running thread.
 * SnapshotTest builds displays, sessions, pending pairings and trusted clients through
 * ControlFixture and compares exact JSON text. CursorFollowerTest drives cursor_tick on two
 * side-by-side 1920x1080 monitors, the second owned by vd-aaaaaaaa. CursorThreadTest runs
 * cursor_thread on a VirtualClock and moves time only once the thread has begun waiting, so each
 * step is deterministic.
 */
#include "control_test_support.h"

#include "host/displays/cursor_follower.h"
#include "host/displays/operations.h"
#include "host/snapshot.h"

#include "platform/fake/virtual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace nolt {
namespace {

using nlohmann::json;
using test::ControlFixture;
using test::TestSession;

class SnapshotTest : public ::testing::Test, public ControlFixture {};

TEST_F(SnapshotTest, ExactShape) {
    // Fixed listening and port values keep the snapshot's exact text predictable.
    state().listening = false;
    state().port = 0;
    add_display("vd-11111111", SourceType::virtual_display, 1920, 1080, 60, "left");
    // Marked failed and removed from the active set, vd-22222222 reads "error" while the others
    // read "active".
    state().failed_displays.insert("vd-22222222");
    add_display("vd-22222222", SourceType::virtual_display);
    virtual_displays->active.erase("vd-22222222");
    add_display("test-33333333", SourceType::test, 1280, 720, 30);

    TestSession& headset = connect();
    headset.session->set_identity({"dev-1", "Quest", {}});
    headset.session->dropped_frames = 3;
    // A session connected with false is still pairing and is missing from clients.
    connect(false); // still pairing: not listed
    TestSession& unnamed = connect();
    // Stream 4 on the test display sets its streaming flag and gives the headset a streamCount of
    // 1.
    add_stream(4, "test-33333333", headset.session->connection_number);

    // Of two pending pairings, only the first appears in pendingPairing.
    state().pending_pairings.push_back({{}, "dev-9", "Visor", {}, "123456", 2});
    state().pending_pairings.push_back({{}, "dev-8", "Other", {}, "654321", 2});
    state().trusted_clients.entries.push_back({"dev-1", "Quest", "AAAA", 1700000000.0});

    // nlohmann::json objects dump their keys in sorted order, which the exact string comparisons
    // depend on.
    json snapshot = state_snapshot(*host, "windows");
    json displays = snapshot["displays"];
    EXPECT_EQ(
        displays.dump(),
        R"([{"displayId":"vd-11111111","fps":60,"height":1080,"layoutSlot":"left","name":"Stored",)"
        R"("sourceType":"virtual","state":"active","streaming":false,"width":1920},)"
        R"({"displayId":"vd-22222222","fps":60,"height":1080,"layoutSlot":null,"name":"Stored",)"
        R"("sourceType":"virtual","state":"error","streaming":false,"width":1920},)"
        R"({"displayId":"test-33333333","fps":30,"height":720,"layoutSlot":null,"name":"Stored",)"
        R"("sourceType":"test","state":"active","streaming":true,"width":1280}])");
    EXPECT_EQ(snapshot["clients"].dump(),
              R"([{"deviceId":"dev-1","droppedFrames":3,"id":1,"name":"Quest","streamCount":1},)"
              R"({"deviceId":"","droppedFrames":0,"id":)" +
                  std::to_string(unnamed.session->connection_number) +
                  R"(,"name":"?","streamCount":0}])");
    EXPECT_EQ(snapshot["pendingPairing"].dump(),
              R"({"deviceId":"dev-9","name":"Visor","sas":"123456"})");
    EXPECT_EQ(
        snapshot["trustedClients"].dump(),
        R"([{"deviceId":"dev-1","identityKey":"AAAA","name":"Quest","pairedAt":1700000000.0}])");
    EXPECT_EQ(snapshot["hostId"], "00000000-1111-2222-3333-444444444444");
    EXPECT_EQ(snapshot["hostName"], "Test PC");
    EXPECT_EQ(snapshot["platform"], "windows");
    EXPECT_EQ(snapshot["port"], 0);
    EXPECT_EQ(snapshot["listening"], false);
    EXPECT_EQ(snapshot["maxDisplays"], 8);
    EXPECT_EQ(snapshot["virtualDisplaySupported"], true);
    EXPECT_EQ(snapshot["virtualDisplayStatus"], "");
    EXPECT_EQ(snapshot["screenCapturePermission"], true);
    EXPECT_EQ(snapshot["presets"].size(), 5u);
    EXPECT_EQ(
        snapshot["presets"][0].dump(),
        R"({"aspect":"16:9","height":1080,"key":"standard","name":"Standard","tier":"mvp","width":1920})");
    EXPECT_EQ(snapshot["profiles"].size(), 6u);
    EXPECT_EQ(snapshot["profiles"][1]["slots"][0].dump(),
              R"({"height":1440,"preset":"ultrawide","slot":"center","width":3440})");
    // Fifteen top-level keys in all; adding a key means updating this count.
    EXPECT_EQ(snapshot.size(), 15u);

    // Byte-identical when nothing changed.
    EXPECT_EQ(state_snapshot(*host, "windows").dump(), snapshot.dump());

    // Turning off driver support changes the two virtual display fields, and pendingPairing still
    // shows the first pairing.
    virtual_displays->usable = false;
    snapshot = state_snapshot(*host, "windows");
    EXPECT_EQ(snapshot["virtualDisplaySupported"], false);
    EXPECT_EQ(snapshot["virtualDisplayStatus"],
              "the SudoVDA virtual display driver is not installed (see windows/README.md)");
    EXPECT_EQ(snapshot["pendingPairing"]["deviceId"], "dev-9");
}

TEST_F(SnapshotTest, BridgeOperationsShowInTheNextSnapshot) {
    // The bridge calls take the Host, not its state, and error_text renders their errors as "code:
    // message".
    ASSERT_TRUE(create_display(*host, std::string("tall"), SourceType::test));
    auto failed = create_display(*host, std::string("tiny"), SourceType::test);
    ASSERT_FALSE(failed);
    EXPECT_EQ(error_text(failed.error()), "bad_request: unknown preset tiny");
    json displays = state_snapshot(*host, "windows")["displays"];
    ASSERT_EQ(displays.size(), 1u);
    // Ids are random, so the test reads the created id back from the snapshot.
    const std::string id = displays[0]["displayId"];
    EXPECT_EQ(displays[0]["name"], "XR Test Tall 1");

    ASSERT_TRUE(update_display_mode(*host, id, 1920, 1080));
    EXPECT_EQ(state_snapshot(*host, "windows")["displays"][0]["width"], 1920);
    // single-ultrawide adds a second display and keeps the first.
    ASSERT_TRUE(apply_profile(*host, "single-ultrawide", SourceType::test));
    EXPECT_EQ(state_snapshot(*host, "windows")["displays"].size(), 2u);
    ASSERT_TRUE(delete_display(*host, id));
    EXPECT_EQ(state_snapshot(*host, "windows")["displays"].size(), 1u);
    EXPECT_EQ(error_text(delete_display(*host, id).error()), "not_found: no such display " + id);
}

class CursorFollowerTest : public ::testing::Test, public ControlFixture {
  protected:
    // Monitor 2 starts at x 1920 and is the device of vd-aaaaaaaa, so a cursor at x 2000 maps to
    // the virtual display.
    CursorFollowerTest() {
        monitors->add_monitor(1, 0, 0, 1920, 1080, true);
        monitors->add_monitor(2, 1920, 0, 1920, 1080);
        virtual_displays->active.insert("vd-aaaaaaaa");
        virtual_displays->device_names["vd-aaaaaaaa"] = "\\\\.\\DISPLAY2";
    }
    // One follower step; false means the follower should stop.
    bool tick() { return cursor_tick(state()); }
};

TEST_F(CursorFollowerTest, AnnouncesChangesOnly) {
    TestSession& first = connect();
    TestSession& second = connect();
    // A pairing session gets no CURSOR message.
    connect(false);
    monitors->cursor = DesktopPoint{100, 100};
    ASSERT_TRUE(tick());
    const std::vector<std::string> on_one{R"({"displayId":"physical:1","type":"CURSOR"})"};
    EXPECT_EQ(first.take_text(), on_one);
    EXPECT_EQ(second.take_text(), on_one);

    monitors->cursor = DesktopPoint{900, 700}; // within the same display
    ASSERT_TRUE(tick());
    EXPECT_TRUE(first.take().empty());

    monitors->cursor = DesktopPoint{2000, 10};
    ASSERT_TRUE(tick());
    EXPECT_EQ(first.take_text(),
              std::vector<std::string>{R"({"displayId":"vd-aaaaaaaa","type":"CURSOR"})"});
    EXPECT_EQ(state().last_cursor_display, "vd-aaaaaaaa");

    // An unreadable cursor forgets the display, so coming back announces it again.
    monitors->cursor.reset();
    ASSERT_TRUE(tick());
    // An unreadable cursor clears the last display without telling anyone.
    EXPECT_FALSE(state().last_cursor_display);
    EXPECT_TRUE(first.take().empty());
    monitors->cursor = DesktopPoint{2000, 10};
    ASSERT_TRUE(tick());
    EXPECT_EQ(first.take().size(), 1u);
}

TEST_F(CursorFollowerTest, NoLookupWithoutReadySessions) {
    // A remembered display and no ready session: the tick must neither read the cursor nor change
    // what is remembered.
    state().last_cursor_display = "physical:1";
    TestSession& waiting = connect(false);
    monitors->cursor = DesktopPoint{2000, 10};
    ASSERT_TRUE(tick());
    EXPECT_EQ(monitors->cursor_reads, 0);
    EXPECT_EQ(state().last_cursor_display, "physical:1");
    EXPECT_EQ(waiting.session->backlog.load(), 0u);

    // A headset that becomes ready while the cursor rests hears nothing until it moves.
    TestSession& ready = connect();
    // (5, 5) is on physical:1, the remembered display, so nothing changes and nothing is sent.
    monitors->cursor = DesktopPoint{5, 5};
    ASSERT_TRUE(tick());
    EXPECT_TRUE(ready.take().empty());
}

TEST_F(CursorFollowerTest, EndsAfterShutdownOrWithoutHost) {
    TestSession& client = connect();
    // With listening off, the tick returns false and sends nothing.
    state().listening = false;
    monitors->cursor = DesktopPoint{100, 100};
    EXPECT_FALSE(tick());
    EXPECT_TRUE(client.take().empty());

    // The thread body returns once the Host is gone.
    std::weak_ptr<Host> weak = host;
    host.reset();
    cursor_thread(weak, system_clock()); // returns after one 50 ms sleep
}

// Runs cursor_thread on virtual time. A raised wake-up is seen by the thread on its own; the
// test then waits (in real time, boundedly) until the thread has begun its next wait before it
// moves time on, since a thread woken that way still counts as waiting until it gets to run.
class CursorThreadTest : public CursorFollowerTest {
  protected:
    // Waits until the thread is blocked on the virtual clock, so the first advance reaches it.
    void start() {
        weak_ = host;
        follower_ = std::thread([this] {
            cursor_thread(weak_, clock_);
            ended_ = true;
        });
        ASSERT_TRUE(clock_.await_waiters(1));
    }
    // Joining here keeps a failed assertion from destroying a joinable std::thread, which would
    // call std::terminate.
    ~CursorThreadTest() override {
        if (follower_.joinable())
            follower_.join();
    }
    // Moves time on by one tick and waits until the thread sleeps again or has ended.
    void tick_time() {
        // Polls up to 5000 times at 1 ms, about five seconds, for a new wait, so a hung thread
        // fails the test instead of stalling it.
        const std::uint64_t waits = clock_.waits_begun();
        clock_.advance(std::chrono::milliseconds(50));
        for (int i = 0; i < 5000 && !ended_ && clock_.waits_begun() == waits; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Raises the Host's wake-up and waits until the thread has begun its next wait.
    void wake_up(const std::shared_ptr<WakeSignal>& wake) {
        const std::uint64_t waits = clock_.waits_begun();
        wake->raise();
        for (int i = 0; i < 5000 && !ended_ && clock_.waits_begun() == waits; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // True when the thread's next deadline is over a minute away, so it waits for a wake-up rather
    // than a 50 ms tick.
    bool idle() const {
        auto deadline = clock_.next_deadline();
        return deadline && *deadline - clock_.now() > std::chrono::minutes(1);
    }

    fake::VirtualClock clock_;
    std::weak_ptr<Host> weak_;
    std::thread follower_;
    // Atomic because the follower thread sets it and the test thread reads it.
    std::atomic<bool> ended_ = false;
};

TEST_F(CursorThreadTest, SleepsWithoutReadyHeadsetsUntilOneIsReady) {
    monitors->cursor = DesktopPoint{100, 100};
    start();
    // One tick finds nobody ready; after it the thread waits without a 50 ms deadline.
    tick_time();
    ASSERT_TRUE(idle());
    const std::uint64_t idle_waits = clock_.waits_begun();
    // A full second passes without a new wait, so the thread is still in the same wait and has
    // read no cursor.
    clock_.advance(std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(clock_.waits_begun(), idle_waits) << "twenty ticks' time and no wake-up";
    EXPECT_EQ(monitors->cursor_reads, 0);

    // A session becomes ready: the next tick, 50 ms on, looks and announces.
    TestSession* client = nullptr;
    {
        // The follower thread also reads host state, so sessions change only under the host mutex.
        std::lock_guard guard(host->mutex);
        client = &connect();
    }
    // Raising session_ready makes the thread begin a new wait with a 50 ms deadline, which idle()
    // reports.
    wake_up(host->session_ready);
    EXPECT_FALSE(idle());
    tick_time();
    EXPECT_EQ(client->take_text(),
              std::vector<std::string>{R"({"displayId":"physical:1","type":"CURSOR"})"});

    // Nobody ready again: back to the long wait; then the Host going ends the thread.
    {
        std::lock_guard guard(host->mutex);
        client->session->close_session();
    }
    tick_time();
    EXPECT_TRUE(idle());
    // The wake signal is kept alive past the Host. The test waits for the thread to begin another
    // wait, then a final tick lets it find the Host gone.
    const std::shared_ptr<WakeSignal> wake = host->session_ready;
    const std::uint64_t waits = clock_.waits_begun();
    host.reset();
    for (int i = 0; i < 5000 && clock_.waits_begun() == waits; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tick_time();
    follower_.join();
    EXPECT_TRUE(ended_);
}

TEST_F(CursorThreadTest, WithoutAnyPointerALookUpPerReadyHeadsetOnly) {
    // With no pointer the thread sleeps and records no display, even with a ready session.
    monitors->pointer = false;
    connect();
    start();
    tick_time();
    EXPECT_TRUE(idle()) << "nothing to follow: it sleeps";
    EXPECT_FALSE(state().last_cursor_display);

    {
        std::lock_guard guard(host->mutex);
        // Changed under the mutex because the woken thread reads it.
        state().listening = false;
    }
    wake_up(host->session_ready);
    tick_time();
    follower_.join();
    EXPECT_TRUE(ended_) << "shutdown ends it";
}

} // namespace
} // namespace nolt
