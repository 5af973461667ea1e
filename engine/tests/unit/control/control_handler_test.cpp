#include "control_test_support.h"

#include "host/control/markers_closed.h"

#include <gtest/gtest.h>

#include <chrono>

namespace nolt {
namespace {

using nlohmann::json;
using test::ControlFixture;
using test::TestSession;

class ControlHandlerTest : public ::testing::Test, public ControlFixture {
  protected:
    TestSession& client = connect();
};

TEST_F(ControlHandlerTest, PingEchoesT0AndReplyTo) {
    const auto before = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    auto replies = exchange(client, R"({"type":"PING","id":3,"t0":-12})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["type"], "PONG");
    EXPECT_EQ(replies[0]["t0"], -12);
    EXPECT_EQ(replies[0]["replyTo"], 3);
    EXPECT_GE(replies[0]["t1"].get<std::int64_t>(), before);

    client.take();
    send(client, R"({"type":"PING"})");
    auto texts = client.take_text();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].starts_with(R"({"t0":null,"t1":)")) << texts[0];
    EXPECT_EQ(texts[0].find("replyTo"), std::string::npos);
}

TEST_F(ControlHandlerTest, RequestErrors) {
    struct Case {
        const char* request;
        const char* expected; // the ERROR message, exactly as sent
    };
    const Case cases[] = {
        {R"({"type":"DELETE_DISPLAY","id":7,"confirm":false})",
         R"({"code":"confirm_required","message":"DELETE_DISPLAY requires confirm:true","replyTo":7,"type":"ERROR"})"},
        {R"({"type":"DELETE_DISPLAY","confirm":true})",
         R"({"code":"bad_request","message":"displayId is required","type":"ERROR"})"},
        {R"({"type":"DELETE_DISPLAY","id":1,"confirm":true,"displayId":"vd-gone"})",
         R"({"code":"not_found","message":"no such display vd-gone","replyTo":1,"type":"ERROR"})"},
        {R"({"type":"UPDATE_DISPLAY_MODE","displayId":"x","pixelSize":[1920,1080]})",
         R"({"code":"confirm_required","message":"UPDATE_DISPLAY_MODE requires confirm:true","type":"ERROR"})"},
        {R"({"type":"UPDATE_DISPLAY_MODE","confirm":true,"displayId":"x"})",
         R"({"code":"bad_request","message":"displayId and pixelSize are required","type":"ERROR"})"},
        {R"({"type":"CREATE_DISPLAY","id":2,"sourceType":"Virtual","preset":"standard"})",
         R"({"code":"bad_request","message":"unknown sourceType Virtual","replyTo":2,"type":"ERROR"})"},
        {R"({"type":"CREATE_DISPLAY","sourceType":"test"})",
         R"({"code":"bad_request","message":"preset or pixelSize is required","type":"ERROR"})"},
        {R"({"type":"APPLY_PROFILE","sourceType":"bogus"})",
         R"({"code":"bad_request","message":"profile is required","type":"ERROR"})"},
        {R"({"type":"APPLY_PROFILE","profile":"triple-standard","sourceType":"bogus"})",
         R"({"code":"bad_request","message":"unknown sourceType bogus","type":"ERROR"})"},
        {R"({"type":"RESTORE_LAYOUT"})",
         R"({"code":"bad_request","message":"name is required","type":"ERROR"})"},
        {R"({"type":"SET_ARRANGEMENT"})",
         R"({"code":"bad_request","message":"arrangement is required","type":"ERROR"})"},
        {R"({"type":"CLOSE_STREAM","streamId":-1})",
         R"({"code":"not_found","message":"no such stream","type":"ERROR"})"},
        {R"({"type":"SET_STREAM_PARAMS","scale":0.2})",
         R"({"code":"bad_request","message":"scale must be 0.25–1.0","type":"ERROR"})"},
        {R"({"type":"SET_STREAM_PARAMS","streamId":4,"scale":1.0})",
         R"({"code":"not_found","message":"no such stream","type":"ERROR"})"},
        {R"({"type":"OPEN_STREAM","displayId":"nope","codec":"h264"})",
         R"({"code":"not_found","message":"no such display","type":"ERROR"})"},
    };
    for (const auto& c : cases) {
        send(client, c.request);
        auto texts = client.take_text();
        ASSERT_EQ(texts.size(), 1u) << c.request;
        EXPECT_EQ(texts[0], c.expected);
    }
}

TEST_F(ControlHandlerTest, SilentMessages) {
    // No reply at all: unknown types, METRICS, REQUEST_KEYFRAME even when it fails.
    for (const char* request :
         {R"({"type":"HELLO","id":1})", R"({"type":"ping","id":1})", R"({"type":"METRICS","id":2})",
          R"({"type":"REQUEST_KEYFRAME","id":3,"streamId":99})", R"({"id":4})"}) {
        send(client, request);
        EXPECT_TRUE(client.take().empty()) << request;
    }
}

TEST_F(ControlHandlerTest, SessionsThatAreNotReadyGetNothing) {
    TestSession& waiting = connect(false);
    send(waiting, R"({"type":"PING","id":1})");
    send(client, R"({"type":"CREATE_DISPLAY","preset":"standard","sourceType":"test"})");
    EXPECT_EQ(client.take().size(), 2u); // the broadcast and the reply
    EXPECT_EQ(waiting.session->backlog.load(), 0u);
}

TEST_F(ControlHandlerTest, MessagesOfAClosedSessionDoNothing) {
    client.session->close_session();
    send(client, R"({"type":"CREATE_DISPLAY","preset":"standard","sourceType":"test"})");
    send(client, R"({"type":"SAVE_LAYOUT","name":"late","layout":{}})");
    EXPECT_TRUE(state().topology.topology.displays.empty());
    EXPECT_TRUE(state().topology.layouts.empty());
}

TEST_F(ControlHandlerTest, CreateBroadcastsBeforeTheReply) {
    TestSession& other = connect();
    auto replies = exchange(
        client,
        R"({"type":"CREATE_DISPLAY","id":9,"preset":"standard","sourceType":"test","layoutSlot":"left"})");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_FALSE(replies[0].contains("replyTo"));
    EXPECT_EQ(replies[1]["replyTo"], 9);
    EXPECT_EQ(replies[0]["displays"], replies[1]["displays"]);
    EXPECT_EQ(other.take().size(), 1u);

    const json& display = replies[1]["displays"][0];
    const std::string id = display["displayId"];
    EXPECT_EQ(
        replies[1].dump(),
        R"({"displays":[{"displayId":")" + id +
            R"(","name":"XR Test Standard 1","nominalAspect":"16:9","pixelSize":{"height":1080,"width":1920},)"
            R"("refreshTargetFps":60,"sourceType":"test","state":"active","streamId":null,)"
            R"("xrPresentation":{"layoutSlot":"left","shape":"flat-quad"}}],"physicalDisplays":[],)"
            R"("replyTo":9,"type":"DISPLAYS"})");

    // LIST_DISPLAYS answers the same list; a stream on the display shows its id.
    add_stream(12, id, client.session->connection_number);
    auto listed = exchange(client, R"({"type":"LIST_DISPLAYS"})");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["displays"][0]["streamId"], 12);
    EXPECT_FALSE(listed[0].contains("replyTo"));
}

TEST_F(ControlHandlerTest, DisplayStatesInDescriptors) {
    add_display("vd-active", SourceType::virtual_display);
    add_display("vd-off", SourceType::virtual_display);
    add_display("vd-failed", SourceType::virtual_display);
    add_display("mirror-1", SourceType::existing, 2560, 1440, 60);
    virtual_displays->active = {"vd-active"};
    state().failed_displays.insert("vd-failed");
    monitors->add_monitor(1, 0, 0, 2560, 1440, true);
    auto listed = exchange(client, R"({"type":"LIST_DISPLAYS"})");
    ASSERT_EQ(listed.size(), 1u);
    std::vector<std::string> states;
    for (const auto& d : listed[0]["displays"])
        states.push_back(d["state"]);
    EXPECT_EQ(states, (std::vector<std::string>{"active", "inactive", "error", "active"}));
    EXPECT_EQ(listed[0]["physicalDisplays"][0]["id"], "physical:1");
}

TEST_F(ControlHandlerTest, DeleteAndModeChangeReplyWithDisplays) {
    add_display("test-a", SourceType::test);
    auto replies = exchange(
        client,
        R"({"type":"UPDATE_DISPLAY_MODE","id":1,"confirm":true,"displayId":"test-a","pixelSize":{"width":1280,"height":720},"refreshTargetFps":30})");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1]["displays"][0]["pixelSize"], (json{{"width", 1280}, {"height", 720}}));
    EXPECT_EQ(replies[1]["displays"][0]["refreshTargetFps"], 30);

    replies =
        exchange(client, R"({"type":"DELETE_DISPLAY","id":2,"confirm":true,"displayId":"test-a"})");
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1]["displays"], json::array());
    EXPECT_EQ(replies[1]["replyTo"], 2);
}

TEST_F(ControlHandlerTest, ApplyProfileRepliesWithDisplays) {
    auto replies = exchange(
        client,
        R"({"type":"APPLY_PROFILE","id":5,"profile":"triple-standard","sourceType":"test"})");
    ASSERT_EQ(replies.size(), 4u); // three creations broadcast, then the reply
    EXPECT_EQ(replies[3]["replyTo"], 5);
    ASSERT_EQ(replies[3]["displays"].size(), 3u);
    EXPECT_EQ(replies[3]["displays"][2]["xrPresentation"]["layoutSlot"], "right");
}

TEST_F(ControlHandlerTest, Layouts) {
    const std::string name128(128, 'n');
    // 128 scalar values of two bytes each still fit.
    std::string wide_name;
    for (int i = 0; i < 128; ++i)
        wide_name += "\u00e9";
    struct Case {
        std::string request;
        std::string reply;
    };
    const Case cases[] = {
        {R"({"type":"SAVE_LAYOUT","id":1,"name":")" + name128 +
             R"(","layout":{"b":1,"a":[2.5,null]}})",
         R"({"replyTo":1,"type":"OK"})"},
        {R"({"type":"SAVE_LAYOUT","name":")" + wide_name + R"(","layout":7})", R"({"type":"OK"})"},
        {R"({"type":"SAVE_LAYOUT","name":")" + name128 + R"(n","layout":1})",
         R"({"code":"bad_request","message":"name and layout are required","type":"ERROR"})"},
        {R"({"type":"SAVE_LAYOUT","name":"","layout":1})",
         R"({"code":"bad_request","message":"name and layout are required","type":"ERROR"})"},
        {R"({"type":"SAVE_LAYOUT","name":"x","layout":null})",
         R"({"code":"bad_request","message":"name and layout are required","type":"ERROR"})"},
        {R"({"type":"RESTORE_LAYOUT","id":2,"name":")" + name128 + R"("})",
         R"({"layout":{"a":[2.5,null],"b":1},"name":")" + name128 +
             R"(","replyTo":2,"type":"LAYOUT"})"},
        {R"({"type":"RESTORE_LAYOUT","name":"none"})",
         R"({"layout":null,"name":"none","type":"LAYOUT"})"},
        {R"({"type":"LIST_LAYOUTS"})",
         R"({"names":[")" + name128 + R"(",")" + wide_name + R"("],"type":"LAYOUTS"})"},
    };
    for (const auto& c : cases) {
        send(client, c.request);
        auto texts = client.take_text();
        ASSERT_EQ(texts.size(), 1u) << c.request;
        EXPECT_EQ(texts[0], c.reply);
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "layouts.json"));
}

TEST_F(ControlHandlerTest, CapabilitiesSetAndClearTheBudget) {
    auto replies = exchange(
        client, R"({"type":"CAPABILITIES","id":4,"capabilities":{"maxPixelRate":41472000}})");
    ASSERT_EQ(replies.size(), 1u);
    const json& info = replies[0];
    EXPECT_EQ(info["type"], "HOST_INFO");
    EXPECT_EQ(info["replyTo"], 4);
    EXPECT_EQ(info["hostName"], "Test PC");
    EXPECT_EQ(info["maxDisplays"], 8);
    EXPECT_EQ(info["virtualDisplaySupported"], true);
    EXPECT_EQ(info["screenCapturePermission"], true);
    EXPECT_EQ(info["presets"],
              (json{"standard", "tall", "ultrawide-lite", "ultrawide", "super-ultrawide"}));
    EXPECT_EQ(info["profiles"], (json{"triple-standard", "wide-developer", "single-ultrawide",
                                      "super-ultrawide", "five-displays", "eight-displays"}));
    EXPECT_TRUE(info["codecs"].is_array());
    EXPECT_TRUE(info["osVersion"].is_string());
    EXPECT_EQ(info["physicalDisplays"], json::array());
    EXPECT_EQ(info.size(), 11u);
    {
        std::lock_guard guard(client.session->capabilities_mutex);
        EXPECT_EQ(client.session->max_pixel_rate, 41472000);
    }
    exchange(client, R"({"type":"CAPABILITIES"})");
    std::lock_guard guard(client.session->capabilities_mutex);
    EXPECT_FALSE(client.session->max_pixel_rate);
}

TEST_F(ControlHandlerTest, MarkersOwnerAndClosing) {
    TestSession& other = connect();
    markers->next_markers = {
        {{"displayId", "physical:1"}, {"data", "X1A"}, {"xM", -210.5}, {"yM", 95.25}},
        {{"displayId", "physical:1"}, {"data", "X1B"}, {"xM", 210.5}, {"yM", 95.25}},
        {{"displayId", "physical:2"}, {"data", "X2A"}, {"xM", -1.0}, {"yM", 1.0}},
        {{"displayId", "physical:1"}, {"data", "X1C"}, {"xM", 1.0}, {"yM", 1.0}},
    };
    auto replies = exchange(client, R"({"type":"SHOW_MARKER","id":1,"show":true})");
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0]["names"], (json{"physical:1", "physical:2", "physical:1"}));
    EXPECT_EQ(replies[0]["markers"].size(), 4u);
    EXPECT_EQ(state().markers_owner, client.session->connection_number);
    EXPECT_EQ(state().markers_generation, 1u);

    // The user closes the markers: every ready session hears of it.
    ASSERT_TRUE(markers->user_closes());
    EXPECT_FALSE(state().markers_owner);
    EXPECT_EQ(client.take_text(), std::vector<std::string>{R"({"type":"MARKER_CLOSED"})"});
    EXPECT_EQ(other.take_text(), std::vector<std::string>{R"({"type":"MARKER_CLOSED"})"});

    // A callback of an earlier generation does nothing.
    exchange(client, R"({"type":"SHOW_MARKER","show":true})");
    on_markers_closed(host, 1);
    EXPECT_TRUE(client.take().empty());
    EXPECT_EQ(state().markers_owner, client.session->connection_number);

    markers->next_markers.clear();
    send(client, R"({"type":"SHOW_MARKER","show":false})");
    EXPECT_EQ(client.take_text(),
              std::vector<std::string>{
                  R"({"markerSizeMm":80.0,"markers":[],"names":[],"type":"MARKERS"})"});
    EXPECT_FALSE(state().markers_owner);
    EXPECT_EQ(markers->calls, (std::vector<std::string>{"show", "close", "show", "close"}));
    EXPECT_FALSE(markers->user_closes());
}

TEST_F(ControlHandlerTest, ArrangementAnswersOkThenCursor) {
    monitors->add_monitor(1, 0, 0, 1920, 1080, true);
    monitors->cursor = DesktopPoint{10, 10};
    const char* request =
        R"({"type":"SET_ARRANGEMENT","id":6,"arrangement":[{"displayId":"physical:1","x":0,"y":0,"w":1,"h":0.56}]})";
    EXPECT_EQ(exchange(client, request),
              (std::vector<json>{{{"type", "OK"}, {"replyTo", 6}},
                                 {{"type", "CURSOR"}, {"displayId", "physical:1"}}}));
    ASSERT_EQ(arrangement->applied.size(), 1u);
    EXPECT_EQ(arrangement->applied[0][0].display_id, "physical:1");
    EXPECT_FALSE(state().last_cursor_display); // the follower's memory is not touched

    // What the follower announced last wins over a new lookup.
    state().last_cursor_display = "vd-12345678";
    EXPECT_EQ(exchange(client, request)[1]["displayId"], "vd-12345678");

    // No display under the cursor: OK alone.
    state().last_cursor_display.reset();
    monitors->cursor = DesktopPoint{5000, 5000};
    state().services.display.cursor_cache = {};
    EXPECT_EQ(exchange(client, request).size(), 1u);

    arrangement->failure = HostError::bad_request("arrangement must include the main display");
    EXPECT_EQ(client.take_text().size(), 0u);
    send(client, request);
    EXPECT_EQ(
        client.take_text(),
        std::vector<std::string>{
            R"({"code":"bad_request","message":"arrangement must include the main display","replyTo":6,"type":"ERROR"})"});
}

TEST_F(ControlHandlerTest, StreamRequestsReachTheStreamHandlers) {
    add_display("test-a", SourceType::test);
    send(client, R"({"type":"OPEN_STREAM","id":3,"displayId":"test-a","codec":"H264"})");
    EXPECT_EQ(
        client.take_text(),
        std::vector<std::string>{
            R"({"code":"bad_request","message":"codec must be h264 or hevc","replyTo":3,"type":"ERROR"})"});
}

} // namespace
} // namespace nolt
