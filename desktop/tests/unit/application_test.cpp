/*
 * Tests Application against fakes of the UI and the process launcher: tray setup, window hiding,
 * engine start and quit, page calls and their replies, event delivery to the live page, page
 * serving with its content policy, and an install step run with the engine stopped. The fixture
 * records what the environment callbacks receive and builds the application only in make_app, so a
 * test can change arguments or languages first. The fake UI runs posted work only when ui.drain()
 * is called. That lets a test tell what happens immediately from what is merely queued.
 */
#include "app/application.h"

#include "fakes.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <future>
#include <thread>

#include <brotli/encode.h>

namespace noltbox {
namespace {

using nlohmann::json;

class ApplicationTest : public ::testing::Test {
  protected:
    testing::FakeUi ui;
    testing::FakeLauncher launcher;
    // The program path comes first; tests append flags such as --hidden after it.
    std::vector<std::string> arguments{"/opt/kivo/noltbox"};
    std::vector<std::string> languages{"en-US"};
    // Each pause the application asks for is recorded instead of slept, so tests can count them.
    std::vector<std::chrono::milliseconds> waits;
    std::vector<std::string> log;
    std::vector<std::string> given_up; // each time the program gave up its instance
    std::vector<int> bounded;          // each time quitting began, with its exit code
    std::unique_ptr<Application> app;

    void make_app() {
        // The environment's callbacks capture this, so the fixture must outlive app; each call
        // builds a fresh application from the current fields.
        AppEnvironment env{arguments,
                           languages,
                           [] { return std::filesystem::path("/opt/kivo/nolt-engine"); },
                           [this](std::chrono::milliseconds pause) { waits.push_back(pause); },
                           std::unexpected(std::string("no home")),
                           [](int) {},
                           [this](std::string_view line) { log.emplace_back(line); },
                           [this] {
                               // What the engine had been told by then.
                               given_up.push_back(launcher.processes.empty()
                                                      ? std::string("no engine")
                                                      : launcher.processes.back()->input);
                           },
                           [this](int exit_code) { bounded.push_back(exit_code); }};
        // An empty PageFileTable: every served address is answered with 404 here.
        app = std::make_unique<Application>(application_config(), ui, launcher, PageFileTable{},
                                            std::move(env));
    }

    // Sends a page call from the start page in the window "main" and returns what the page got.
    std::vector<json> call(const std::string& command, json args = json::object(),
                           std::string address = "kivo://localhost/index.html") {
        // Each call takes the next call number from the fixture's counter; the token "page-1"
        // stands for the current page.
        json message{{"token", "page-1"}, {"call", ++calls}, {"cmd", command}, {"args", args}};
        // Earlier deliveries are cleared, so the result holds only what this call produced once
        // drain has run the posted work.
        ui.delivered.clear();
        app->on_page_message(PageMessage{message.dump(), address, "main", "main"});
        ui.drain();
        std::vector<json> delivered;
        for (const auto& text : ui.delivered)
            delivered.push_back(json::parse(text));
        return delivered;
    }
    std::uint64_t calls = 0;
};

TEST_F(ApplicationTest, AnEndedPageProcessReloadsThePageWithOneLogLineUntilTheLimit) {
    make_app();
    auto ended = app->ui_handlers().on_page_process_ended;
    ASSERT_TRUE(ended);
    // Each of the first max_reloads ends returns true (load again) and logs one line.
    for (std::size_t i = 0; i < PageReloadLimit::max_reloads; ++i)
        EXPECT_TRUE(ended("crashed")) << i;
    // The next end returns false, so the log holds max_reloads + 1 lines and the last one carries
    // the reason and "not loaded again".
    EXPECT_FALSE(ended("exceeded memory limit"));
    ASSERT_EQ(log.size(), PageReloadLimit::max_reloads + 1);
    EXPECT_EQ(log.front(),
              "noltbox: the page's web process ended (crashed); loading the page again");
    EXPECT_NE(log.back().find("(exceeded memory limit)"), std::string::npos) << log.back();
    EXPECT_NE(log.back().find("not loaded again"), std::string::npos) << log.back();
}

TEST_F(ApplicationTest, SetupBuildsTheTrayStartsTheEngineAndKeepsTheWindow) {
    make_app();
    // Setup makes a tray with three items in a fixed order and requests one engine process. It
    // makes no UI call, so the window stays shown.
    ASSERT_TRUE(app->setup());
    ASSERT_TRUE(ui.tray.has_value());
    EXPECT_EQ(ui.tray->id, "main");
    EXPECT_EQ(ui.tray->tooltip, "Kivo");
    ASSERT_EQ(ui.tray->items.size(), 3u);
    EXPECT_EQ(ui.tray->items[0].id, "open");
    EXPECT_EQ(ui.tray->items[0].label, "Open Kivo");
    EXPECT_EQ(ui.tray->items[1].id, "update");
    EXPECT_EQ(ui.tray->items[1].label, "Check for Updates…");
    EXPECT_EQ(ui.tray->items[2].id, "quit");
    EXPECT_EQ(ui.tray->items[2].label, "Quit Kivo (Remove Displays)");
    EXPECT_FALSE(ui.tray->icon_png.empty());
    EXPECT_TRUE(ui.calls.empty()); // not hidden
    EXPECT_EQ(launcher.requests.size(), 1u);
}

TEST_F(ApplicationTest, JapaneseFirstGivesJapaneseLabels) {
    // The first preferred language chooses the labels, even with English listed next.
    languages = {"ja-JP", "en-US"};
    make_app();
    ASSERT_TRUE(app->setup());
    EXPECT_EQ(ui.tray->items[0].label, "Kivo を開く");
    EXPECT_EQ(ui.tray->items[1].label, "アップデートを確認");
    EXPECT_EQ(ui.tray->items[2].label, "終了（ディスプレイを取り外す）");
}

TEST_F(ApplicationTest, HiddenFlagHidesTheWindowOnlyWhenExact) {
    // Only the exact argument "--hidden" hides the window; a different case or an "=1" suffix
    // leaves it shown.
    for (const auto& [flag, hidden] : std::vector<std::pair<std::string, bool>>{
             {"--hidden", true}, {"--Hidden", false}, {"--hidden=1", false}}) {
        ui.calls.clear();
        arguments = {"/opt/kivo/noltbox", flag};
        make_app();
        ASSERT_TRUE(app->setup());
        EXPECT_EQ(ui.calls == std::vector<std::string>{"hide"}, hidden) << flag;
    }
}

TEST_F(ApplicationTest, TrayFailureFailsSetupBeforeTheEngineStarts) {
    // The tray is made before the engine, so its error becomes setup's error and no launch request
    // exists.
    ui.tray_error = "cannot make the tray icon";
    make_app();
    EXPECT_EQ(app->setup().error(), "cannot make the tray icon");
    EXPECT_TRUE(launcher.requests.empty());
}

TEST_F(ApplicationTest, EngineStartFailureIsKeptForThePage) {
    // A failed spawn does not fail setup. The error is kept and returned in engine_state's value,
    // prefixed "engine_spawn_failed: ", with a null state.
    launcher.spawn_error = "No such file or directory (os error 2)";
    make_app();
    ASSERT_TRUE(app->setup());
    auto delivered = call("engine_state");
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(
        delivered[0]["value"],
        json::parse(R"j({"error":"engine_spawn_failed: No such file or directory (os error 2)",
                              "state":null})j"));
}

TEST_F(ApplicationTest, QuitStopsTheEngineOnceAndEndsWithCodeZero) {
    make_app();
    ASSERT_TRUE(app->setup());
    auto engine = launcher.processes.back();
    // given_up records an empty string because the engine's input was still empty when the
    // instance was given up; only then does the quit line follow.
    app->on_tray_menu_event("quit");
    // Bounded and given up before the engine's stop: a start during the quit waits for this
    // program to end, which it does within the bound.
    EXPECT_EQ(bounded, std::vector<int>{0});
    EXPECT_EQ(given_up, std::vector<std::string>{""});
    EXPECT_EQ(ui.calls, std::vector<std::string>{"quit 0"});
    EXPECT_EQ(engine->input, "{\"cmd\":\"quit\"}\n");
    // A Restart the page sent before the loop ended starts no engine after the quit's stop.
    EXPECT_TRUE(call("engine_restart").empty());
    app->on_exit(); // the exit event finds no engine: no second quit line, no second wait
    EXPECT_EQ(engine->input, "{\"cmd\":\"quit\"}\n");
    // The single recorded pause belongs to the quit's stop; on_exit added none.
    EXPECT_EQ(waits.size(), 1u);
    EXPECT_EQ(launcher.requests.size(), 1u);
}

// The update flow installs with the engine stopped and holds the engine's lifecycle for the
// whole install step. The page's Restart pressed meanwhile leaves the UI thread free: a timer on
// it keeps firing while the install step goes on (and the step ends only once it has seen the
// timer fire after the press, so a blocked UI thread shows as no ticks, not as a hang). The
// restart runs after the step, so a failed install's new engine is the only one running.
TEST_F(ApplicationTest, PageRestartDuringAnInstallKeepsTheWindowResponsiveAndEndsWithOneEngine) {
    using namespace std::chrono_literals;
    make_app();
    ASSERT_TRUE(app->setup());
    // Set from inside the install step, so the main thread sends the restart only while the engine
    // is held stopped.
    std::promise<void> holding;
    std::atomic<int> ticks_after_press{0};
    std::atomic<bool> installing{true};
    std::thread install([&] {
        ASSERT_TRUE(app->with_engine_stopped([&] {
            holding.set_value();
            const auto give_up = std::chrono::steady_clock::now() + 20s;
            // Waits until the UI loop has ticked five times after the press; the 20 s limit ends
            // the step instead of hanging when the UI thread is blocked.
            while (ticks_after_press.load() < 5 && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(1ms);
            installing.store(false);
            return true; // the installer did not start: the engine starts again
        }));
    });
    holding.get_future().wait();

    ui.delivered.clear();
    json message{{"token", "page-1"}, {"call", 1}, {"cmd", "engine_restart"}};
    app->on_page_message(
        PageMessage{message.dump(), "kivo://localhost/index.html", "main", "main"});
    // The UI thread's timer, until the restart's answer reaches the page.
    int ticks_while_installing = 0;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    // Each tick counts, drains posted work and sleeps 2 ms. The loop ends when the restart's reply
    // reaches the page, or after 60 s.
    while (ui.delivered.empty() && std::chrono::steady_clock::now() < give_up) {
        if (installing.load())
            ++ticks_while_installing;
        ++ticks_after_press;
        ui.drain();
        std::this_thread::sleep_for(2ms);
    }
    install.join();
    // At least five ticks happened while the step still ran, so the press did not block the UI
    // thread.
    EXPECT_GE(ticks_while_installing, 5);
    ASSERT_EQ(ui.delivered.size(), 1u);
    EXPECT_EQ(json::parse(ui.delivered[0])["call"], 1);
    EXPECT_EQ(json::parse(ui.delivered[0])["value"], nullptr);
    // Three processes: setup's engine, the one started again after the step, and the restart's.
    // Exactly one has no recorded actions, which the test counts as running, and it is the last.
    ASSERT_EQ(launcher.processes.size(), 3u);
    int running = 0;
    for (const auto& process : launcher.processes)
        running += process->actions_copy().empty() ? 1 : 0;
    EXPECT_EQ(running, 1);
    EXPECT_TRUE(launcher.processes.back()->actions_copy().empty());
}

TEST_F(ApplicationTest, CloseHidesOpenAndSecondStartShow) {
    make_app();
    ASSERT_TRUE(app->setup());
    // Closing hides the window instead of ending, and the true result reports the close as
    // handled.
    EXPECT_TRUE(app->on_close_requested());
    EXPECT_EQ(ui.calls, std::vector<std::string>{"hide"});
    ui.calls.clear();
    app->on_tray_menu_event("open");
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
    ui.calls.clear();
    app->on_second_instance(); // from the guard's thread: posted
    EXPECT_TRUE(ui.calls.empty());
    ui.drain();
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
    ui.calls.clear();
    // An unknown tray item id makes no UI call.
    app->on_tray_menu_event("unknown");
    EXPECT_TRUE(ui.calls.empty());
}

TEST_F(ApplicationTest, UpdateItemRunsTheRegisteredActionAndItsTextIsPosted) {
    make_app();
    ASSERT_TRUE(app->setup());
    // Without a registered action the update item only raises the window; after on_tray_update it
    // runs the action instead.
    app->on_tray_menu_event("update"); // no update flow: shows the window
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
    int clicked = 0;
    app->on_tray_update([&] { ++clicked; });
    app->on_tray_menu_event("update");
    EXPECT_EQ(clicked, 1);
    ui.calls.clear();
    // Setting the item's text is posted and reaches the UI only at drain.
    app->update_tray_item()->set_text("Update to 0.3.0…");
    EXPECT_TRUE(ui.calls.empty());
    ui.drain();
    EXPECT_EQ(ui.calls, std::vector<std::string>{"label update Update to 0.3.0…"});
}

TEST_F(ApplicationTest, CommandsAnswerAndEngineLinesFollowInOrder) {
    make_app();
    ASSERT_TRUE(app->setup());
    auto engine = launcher.processes.back();
    // Listening answers with the handler number it registered.
    ASSERT_EQ(call("plugin:event|listen", json{{"event", "engine"}, {"handler", 9}})[0]["value"],
              9);

    // The pump relays from its own thread; the page gets the reply first, then the lines.
    json message{{"token", "page-1"},
                 {"call", 50},
                 {"cmd", "engine_send"},
                 {"args", {{"command", {{"cmd", "refresh"}}}}}};
    ui.delivered.clear();
    app->on_page_message(
        PageMessage{message.dump(), "kivo://localhost/index.html", "main", "main"});
    // The engine's result line enters through the process sink, as from the pump thread. Both the
    // reply and the event are posted, in that order, and appear together at drain.
    engine->sink(testing::out(R"({"event":"result","id":1,"ok":true})"
                              "\n"));
    ui.drain();
    ASSERT_EQ(ui.delivered.size(), 2u);
    const auto reply = json::parse(ui.delivered[0]);
    const auto event = json::parse(ui.delivered[1]);
    EXPECT_EQ(reply["kind"], "reply");
    EXPECT_EQ(reply["value"], 1);
    EXPECT_EQ(event["kind"], "event");
    EXPECT_EQ(event["handler"], 9);
    EXPECT_EQ(event["event"], "engine");
    EXPECT_EQ(event["payload"]["id"], 1);
    // The command went to the engine with the id the page was given (1) added, as one JSON line.
    EXPECT_EQ(engine->input, "{\"cmd\":\"refresh\",\"id\":1}\n");
}

TEST_F(ApplicationTest, PageCallErrorsReachThePageAsPlainTexts) {
    make_app();
    ASSERT_TRUE(app->setup());
    EXPECT_EQ(call("no_such_command")[0]["error"], "Command no_such_command not found");
    EXPECT_EQ(call("plugin:window|hide")[0]["error"],
              "Command plugin:window|hide not allowed by ACL");
    EXPECT_EQ(call("engine_state", json::object(), "https://example.com/")[0]["error"],
              "Command engine_state not allowed by ACL");
    EXPECT_EQ(call("engine_send")[0]["error"],
              "invalid args `command` for command `engine_send`: command engine_send missing "
              "required key command");
    // The argument is present but not an object, so this refusal comes after the missing-key
    // check.
    EXPECT_EQ(call("engine_send", json{{"command", "x"}})[0]["error"], "command must be an object");
    EXPECT_EQ(call("plugin:app|version")[0]["value"], "0.2.0");
    // The missing argument used no id, the text command used id 1: the next id is 2.
    EXPECT_EQ(call("engine_send", json{{"command", {{"cmd", "refresh"}}}})[0]["value"], 2);
}

TEST_F(ApplicationTest, EventsGoOnlyToThePageShownNow) {
    make_app();
    ASSERT_TRUE(app->setup());
    call("plugin:event|listen", json{{"event", "engine"}, {"handler", 1}});
    // The page is loaded again: a new token subscribes and the old subscription is gone.
    json message{{"token", "page-2"},
                 {"call", 1},
                 {"cmd", "plugin:event|listen"},
                 {"args", {{"event", "engine"}, {"handler", 4}}}};
    // A message with a new token replaces the old page's subscriptions.
    app->on_page_message(
        PageMessage{message.dump(), "kivo://localhost/index.html", "main", "main"});
    ui.drain();
    ui.delivered.clear();
    app->emit("engine", json{{"event", "ready"}});
    ui.drain();
    // The event is delivered once, to page-2's handler 4; page-1's handler 1 no longer receives
    // it.
    ASSERT_EQ(ui.delivered.size(), 1u);
    EXPECT_EQ(json::parse(ui.delivered[0])["token"], "page-2");
    EXPECT_EQ(json::parse(ui.delivered[0])["handler"], 4);
}

// The page's web process ends, or a new document replaces the page: the gone page's handlers
// receive nothing more, and after the page has loaded again only its own handlers do.
TEST_F(ApplicationTest, EventsReachOnlyTheLivePageAfterAReload) {
    make_app();
    ASSERT_TRUE(app->setup());
    const auto handlers = app->ui_handlers();
    ASSERT_TRUE(handlers.on_page_replaced);
    // The same round runs for both ways a page can go: its process ends, or a new document
    // replaces it.
    for (const auto& page_goes : std::vector<std::function<void()>>{
             [&] { EXPECT_TRUE(handlers.on_page_process_ended("crashed")); },
             [&] { handlers.on_page_replaced(); }}) {
        call("plugin:event|listen", json{{"event", "engine"}, {"handler", 1}});
        call("plugin:event|listen", json{{"event", "update"}, {"handler", 2}});
        page_goes();
        ui.delivered.clear();
        app->emit("engine", json{{"event", "ready"}});
        app->emit("update", json{{"version", "0.3.0"}});
        ui.drain();
        // The gone page's handlers for "engine" and "update" receive nothing.
        EXPECT_TRUE(ui.delivered.empty());

        json message{{"token", "page-2"},
                     {"call", 1},
                     {"cmd", "plugin:event|listen"},
                     {"args", {{"event", "engine"}, {"handler", 5}}}};
        app->on_page_message(
            PageMessage{message.dump(), "kivo://localhost/index.html", "main", "main"});
        ui.drain();
        ui.delivered.clear();
        app->emit("engine", json{{"event", "ready"}});
        app->emit("update", json{{"version", "0.3.0"}});
        ui.drain();
        // Only page-2's "engine" handler exists, so the update event reaches nobody.
        ASSERT_EQ(ui.delivered.size(), 1u);
        EXPECT_EQ(json::parse(ui.delivered[0])["token"], "page-2");
        EXPECT_EQ(json::parse(ui.delivered[0])["handler"], 5);
        handlers.on_page_replaced(); // the next round starts from a fresh page
    }
}

TEST_F(ApplicationTest, ServesThePageWithItsPolicyAndRefusesOtherAddresses) {
    make_app();
    // With no files even the start page is 404. Navigation is allowed only to the local start
    // origin; a host that merely begins with "localhost" is refused.
    const auto missing = app->serve_page("kivo://localhost/index.html"); // empty table
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(app->allow_navigation("kivo://localhost/index.html"));
    EXPECT_TRUE(app->allow_navigation("kivo://localhost/"));
    EXPECT_FALSE(app->allow_navigation("file:///etc/hostname"));
    EXPECT_FALSE(app->allow_navigation("kivo://localhost.evil/"));
    EXPECT_FALSE(app->allow_navigation("https://example.com/"));
}

std::vector<std::uint8_t> compressed(std::string_view text) {
    // The buffer is sized by the encoder's bound plus slack, then shrunk to the size actually
    // written.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                          text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                          out.data());
    out.resize(size);
    return out;
}

TEST(ApplicationPage, PolicyHeaderGoesWithEveryHtmlAnswerOnly) {
    testing::FakeUi ui;
    testing::FakeLauncher launcher;
    const auto index = compressed("<!doctype html>");
    const auto script = compressed("'use strict';");
    // Two stored files and two script digests; the expected policy lists the digests in script-src
    // in table order.
    const std::array<StoredPageFile, 2> files = {StoredPageFile{"/index.html", index},
                                                 StoredPageFile{"/main.js", script}};
    const std::array<std::string_view, 2> digests = {"'sha256-a'", "'sha256-b'"};
    Application app(
        application_config(), ui, launcher, PageFileTable{files, digests},
        AppEnvironment{{}, {}, {}, {}, std::unexpected(std::string("none")), {}, {}, {}});
    const std::string policy =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
        "connect-src ipc: http://ipc.localhost; script-src 'self' 'sha256-a' 'sha256-b'";
    struct Case {
        const char* address;
        const char* content_type;
        bool with_policy;
    };
    // An unknown path under the start origin gets the start page in its place, policy included.
    // The query string is ignored when main.js is looked up.
    const Case cases[] = {
        {"kivo://localhost/index.html", "text/html", true},
        {"kivo://localhost/", "text/html", true},
        {"kivo://localhost/favicon.ico", "text/html", true}, // the start page in its place
        {"kivo://localhost/main.js?v=1", "text/javascript", false},
    };
    for (const auto& c : cases) {
        const auto response = app.serve_page(c.address);
        EXPECT_EQ(response.status, 200) << c.address;
        EXPECT_EQ(response.content_type, c.content_type) << c.address;
        // An HTML answer carries exactly one header, the policy, and the script answer carries
        // none.
        const bool has_policy =
            response.headers ==
            std::vector<std::pair<std::string, std::string>>{{"Content-Security-Policy", policy}};
        EXPECT_EQ(has_policy, c.with_policy) << c.address;
        EXPECT_EQ(response.headers.empty(), !c.with_policy) << c.address;
    }
    // Addresses outside the start origin are answered with 404 even when the path exists in the
    // table.
    EXPECT_EQ(app.serve_page("https://example.com/index.html").status, 404);
}

TEST_F(ApplicationTest, NewPairingRequestRaisesTheWindowThroughTheQueue) {
    make_app();
    ASSERT_TRUE(app->setup());
    ui.calls.clear();
    // A state line with a pending pairing raises the window; the pump only posts this, so nothing
    // happens before drain.
    launcher.processes.back()->sink(testing::out(
        R"({"event":"state","state":{"pendingPairing":{"deviceId":"d","sas":"000123"}}})"
        "\n"));
    EXPECT_TRUE(ui.calls.empty()); // the pump only posts
    ui.drain();
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
}

} // namespace
} // namespace noltbox
