// The update flow on fakes: scripted HTTP answers, virtual time, a recording launcher and
// program hooks; real private folders and libzip; signatures made by Debian's minisign.

#include "flow/update_service.h"
#include "linux/libzip_extractor.h"
#include "linux/posix_private_folders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <future>

namespace nolt::update {
namespace {

using nlohmann::json;
using test::FakeResponse;

// Both addresses use reserved .example names. The fake HTTP client answers them only through the
// routes that serve() and the tests set.
constexpr const char* endpoint = "https://updates.example/updates/windows.json";
constexpr const char* download = "https://downloads.example/kivo-0.3.0";

using Outcome = std::expected<json, std::string>;

// Each test gets a fresh work folder, fresh fakes and a fresh UpdateService. Only the minisign
// keys are shared, made once for the whole suite: key_ signs every good release and other_key_
// signs those that must fail verification.
class UpdateFlowTest : public ::testing::Test {
  protected:
    // The keys live on the heap behind static pointers, so they are built here when the suite
    // starts and freed in TearDownTestSuite. Both key files sit in keys_dir_, which is therefore
    // deleted last.
    static void SetUpTestSuite() {
        keys_dir_ = new test::TempDir();
        key_ = new test::MinisignKey(test::make_minisign_key(keys_dir_->path(), "release"));
        other_key_ = new test::MinisignKey(test::make_minisign_key(keys_dir_->path(), "other"));
    }
    static void TearDownTestSuite() {
        delete key_;
        delete other_key_;
        delete keys_dir_;
    }

    // The service checks the single endpoint with key_'s public key and the "nsis" installer kind.
    // The program's arguments after its path ("--hidden") reappear at the end of the installer's
    // arguments. Storing the fake tray item lets tests read every text the service sets on it.
    UpdateFlowTest() {
        service = std::make_unique<UpdateService>(
            UpdaterConfig{{endpoint}, key_->public_base64, "nsis"},
            ProgramInfo{"Kivo", "0.2.0", {"/opt/kivo/noltbox", "--hidden"}},
            UpdateDependencies{http, clock, folders, extractor, launcher, std::nullopt,
                               log.hooks()});
        service->updates().store_tray_item(tray);
    }

    // Resetting the service in the body ends it while every fake it was given is still alive; the
    // members are destroyed only after this body returns.
    ~UpdateFlowTest() override { service.reset(); }

    // The defaults describe a good release signed by key_, announced as 0.3.0 with notes and a
    // date; each test changes one field to make one step fail.
    struct Release {
        std::string version = "0.3.0";
        std::string installer = "#!/bin/sh\necho installing\n";
        // Null means key_; any other key makes the signature check fail after the download.
        const test::MinisignKey* signer = nullptr;
        // Goes into the signature's trusted comment; a "version:" entry there is compared with the
        // announced version.
        std::string trusted_comment = "timestamp:1700000000\tfile:kivo";
        int download_status = 200;
        // False makes the fake serve the download without a length, so progress events carry no
        // total.
        bool content_length = true;
        // Spliced into the manifest object right after "version", so it must begin with a comma;
        // empty leaves a manifest without notes or date.
        std::string extra_manifest =
            R"(,"notes":"Faster streams","pub_date":"2024-01-15T12:00:00Z")";
    };

    // The endpoint announces `release`; the download address serves it in pieces.
    void serve(const Release& release) {
        // The counter gives each call its own file (installer-1, installer-2, …), so serving again
        // never rewrites a file that an earlier release was signed from.
        const std::string file = work.file("installer-" + std::to_string(++served_));
        test::write_file(file, release.installer);
        const std::string signature = test::minisign_sign(release.signer ? *release.signer : *key_,
                                                          file, release.trusted_comment);
        // The manifest is built as text: {"version":…, extra_manifest,
        // "platforms":{"windows-x86_64":{"url":download,"signature":…}}}. A later serve replaces
        // both routes, so a check always sees the latest release.
        http.route(endpoint, FakeResponse{200,
                                          {R"({"version":")" + release.version + "\"" +
                                           release.extra_manifest +
                                           R"(,"platforms":{"windows-x86_64":{"url":")" + download +
                                           R"(","signature":")" + signature + "\"}}}"},
                                          true,
                                          std::nullopt});
        // Each 7-byte piece yields one progress event. The default 26-byte script arrives as 7, 7,
        // 7 and 5 bytes.
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < release.installer.size(); at += 7)
            pieces.push_back(release.installer.substr(at, 7));
        http.route(download,
                   FakeResponse{release.download_status, pieces, release.content_length, {}});
    }

    // Blocks until the service replies to the check, waiting at most 20 seconds before the
    // expectation fails; the callback refers to the promise on this stack.
    Outcome check() {
        std::promise<Outcome> done;
        service->update_check([&](Outcome outcome) { done.set_value(std::move(outcome)); });
        auto future = done.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return future.get();
    }

    // The promise is shared with the callback because an install may answer late or never, since a
    // successful one exits instead. After 20 seconds "no answer" is returned, and a late reply
    // still finds its promise alive.
    Outcome install() {
        auto done = std::make_shared<std::promise<Outcome>>();
        auto future = done->get_future();
        service->update_install([done](Outcome outcome) { done->set_value(std::move(outcome)); });
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            return std::unexpected("no answer");
        return future.get();
    }

    // Waits for the press's last call: "update" can come just before "update-checked", so
    // stopping at the first of them would read the log too early.
    void tray_press(std::string_view last_call) {
        // A press must add at least two calls and end on last_call. Counting from `before` keeps
        // calls from earlier steps from ending the wait.
        const std::size_t before = log.calls().size();
        service->on_tray_update();
        ASSERT_TRUE(test::wait_until([&] {
            auto calls = log.calls();
            return calls.size() > before + 1 && calls.back() == last_call;
        }));
    }

    // Counts the private folders the service made under the work folder. Their names start with
    // "Kivo-"; the installer-N files that serve() writes there are never counted.
    std::size_t folders_left() const {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(work.path()))
            count += entry.path().filename().string().starts_with("Kivo-") ? 1 : 0;
        return count;
    }

    static test::TempDir* keys_dir_;
    static test::MinisignKey* key_;
    static test::MinisignKey* other_key_;
    int served_ = 0;

    // Declaration order is construction order: work precedes folders, which is rooted in its path,
    // and log precedes launcher, which records into it. service is filled in the constructor body,
    // after all of them exist.
    test::TempDir work;
    PosixPrivateFolders folders{work.path()};
    LibzipExtractor extractor;
    test::FakeHttpClient http;
    test::FakeClock clock;
    test::ShellLog log;
    test::RecordingLauncher launcher{log};
    std::shared_ptr<test::FakeTrayItem> tray = std::make_shared<test::FakeTrayItem>();
    std::unique_ptr<UpdateService> service;
};

test::TempDir* UpdateFlowTest::keys_dir_ = nullptr;
test::MinisignKey* UpdateFlowTest::key_ = nullptr;
test::MinisignKey* UpdateFlowTest::other_key_ = nullptr;

TEST_F(UpdateFlowTest, CheckFindsAnUpdateAndRecordsIt) {
    serve(Release{});
    // The manifest's pub_date "2024-01-15T12:00:00Z" is reported as "2024-01-15 12:00:00.0
    // +00:00:00", beside the running version as "current".
    const json info = {{"current", "0.2.0"},
                       {"date", "2024-01-15 12:00:00.0 +00:00:00"},
                       {"notes", "Faster streams"},
                       {"version", "0.3.0"}};
    EXPECT_EQ(check(), Outcome(info));
    // A found update is announced once, as an "update" event carrying the same object the check
    // answered, and the tray item then offers it.
    EXPECT_EQ(log.events_named("update"), std::vector<json>{info});
    EXPECT_EQ(tray->texts(), std::vector<std::string>{"Update to Kivo 0.3.0\u2026"});
    EXPECT_EQ(service->update_state(), info);
    // The dump pins the exact text, with keys in the sorted order in which nlohmann::json objects
    // keep them.
    EXPECT_EQ(
        service->update_state().dump(),
        R"({"current":"0.2.0","date":"2024-01-15 12:00:00.0 +00:00:00","notes":"Faster streams","version":"0.3.0"})");

    // Without notes and date both are null.
    Release bare;
    bare.extra_manifest = "";
    // This check finds the bare release; its notes and date keys stay present with null values
    // rather than being left out.
    serve(bare);
    auto outcome = check();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE((*outcome)["notes"].is_null());
    EXPECT_TRUE((*outcome)["date"].is_null());
}

TEST_F(UpdateFlowTest, NoUpdateClearsPendingAndResetsTheTrayText) {
    serve(Release{});
    ASSERT_TRUE(check());
    // A 204 answer with no body means no update, and it clears the update recorded by the first
    // check.
    http.route(endpoint, FakeResponse{204, {}, true, std::nullopt});
    // With this set, the texts the service gets through the log's hooks are the Japanese ones, so
    // the reset tray text is in Japanese.
    log.japanese = true;
    EXPECT_EQ(check(), Outcome(json(nullptr)));
    EXPECT_EQ(service->update_state(), json(nullptr));
    EXPECT_EQ(tray->texts().back(), "アップデートを確認");
    // Only the first check's "update" event exists, because finding nothing sends none.
    EXPECT_EQ(log.events_named("update").size(), 1u);
}

TEST_F(UpdateFlowTest, TrayPressWithAPendingUpdateRepeatsItWithoutAsking) {
    serve(Release{});
    ASSERT_TRUE(check());
    // With an update pending, the press repeats the "update" event right after showing the main
    // window, and the request count stays the same.
    const auto requests = http.requests().size();
    tray_press("event update");
    EXPECT_EQ(http.requests().size(), requests);
    EXPECT_EQ(log.events_named("update").size(), 2u);
    EXPECT_TRUE(log.events_named("update-checked").empty());
    EXPECT_EQ(log.calls().at(log.calls().size() - 2), "show_main_window");
}

TEST_F(UpdateFlowTest, TrayPressReportsTheCheck) {
    http.route(endpoint, FakeResponse{204, {}, true, std::nullopt});
    // With nothing pending, a press runs a check and reports it as "update-checked" with found
    // false and a null error. The tray text is set to its check wording.
    tray_press("event update-checked");
    const std::vector<json> not_found{json{{"error", nullptr}, {"found", false}}};
    EXPECT_EQ(log.events_named("update-checked"), not_found);
    EXPECT_EQ(tray->texts(), std::vector<std::string>{"Check for Updates\u2026"});

    // The last field makes the request itself fail with this text, which is reported behind the
    // update_check_failed prefix.
    http.route(endpoint, FakeResponse{200, {}, true, "request to the endpoint failed: refused"});
    tray_press("event update-checked");
    const json failed = log.events_named("update-checked").back();
    EXPECT_EQ(failed["found"], false);
    EXPECT_EQ(failed["error"], "update_check_failed: request to the endpoint failed: refused");
    EXPECT_EQ(tray->texts().size(), 1u); // a failed check leaves the text

    serve(Release{});
    // A press that finds the update sends "update" and then "update-checked", which is why
    // tray_press waits for the last call rather than the first.
    tray_press("event update-checked");
    EXPECT_EQ(log.calls().back(), "event update-checked");
    EXPECT_EQ(log.events_named("update-checked").back(),
              (json{{"error", nullptr}, {"found", true}}));
    EXPECT_EQ(log.events_named("update").size(), 1u);
}

TEST_F(UpdateFlowTest, LoopChecksAfterEightSecondsThenEverySixHoursAfterTheLastEnd) {
    std::vector<UpdateClock::Duration> asked_at;
    // Each request records the virtual time it was made at, then moves the clock 100 seconds on,
    // as if the check took that long.
    http.on_request = [&](const HttpRequest&) {
        asked_at.push_back(clock.now());
        clock.advance(std::chrono::seconds(100)); // a slow check
    };
    http.route(endpoint, FakeResponse{200, {}, true, "request failed: no route"});
    service->spawn_update_loop();
    // Each wait_for_sleeps lets the loop thread reach its next sleep before the clock is moved, so
    // an advance cannot land before the sleep starts.
    ASSERT_TRUE(clock.wait_for_sleeps(1));
    // At 7.999 s into the first 8-second sleep nothing has been asked; one more millisecond starts
    // the first check.
    clock.advance(std::chrono::milliseconds(7999));
    EXPECT_TRUE(http.requests().empty());
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(clock.wait_for_sleeps(2));
    clock.advance(std::chrono::seconds(21600));
    ASSERT_TRUE(clock.wait_for_sleeps(3));

    using std::chrono::seconds;
    // The first check runs at 8 s and ends at 108 s. The next starts 21600 s (six hours) after
    // that end, at 21708 s, not at 21608 s.
    EXPECT_EQ(asked_at, (std::vector<UpdateClock::Duration>{seconds(8), seconds(8 + 100 + 21600)}));
    EXPECT_EQ(clock.sleeps(),
              (std::vector<UpdateClock::Duration>{seconds(8), seconds(21600), seconds(21600)}));
    // One line per failed check; nothing else changed.
    EXPECT_EQ(log.error_lines(),
              (std::vector<std::string>{"[update] update_check_failed: request failed: no route",
                                        "[update] update_check_failed: request failed: no route"}));
    EXPECT_TRUE(tray->texts().empty());
    EXPECT_EQ(service->update_state(), json(nullptr));
}

TEST_F(UpdateFlowTest, InstallDownloadsVerifiesAndLaunchesThenEnds) {
    Release release;
    // The 10 bytes of "#!/bin/sh\n", 40 '#' and a newline make 51 bytes. They arrive as seven
    // 7-byte pieces and one 2-byte piece.
    release.installer = "#!/bin/sh\n" + std::string(40, '#') + "\n";
    serve(release);
    ASSERT_TRUE(check());
    // A successful install ends the program instead of answering, so any reply is a failure and
    // the test waits for "exit 0" instead.
    service->update_install([](Outcome) { ADD_FAILURE() << "a successful install answered"; });
    ASSERT_TRUE(
        test::wait_until([&] { return !log.calls().empty() && log.calls().back() == "exit 0"; }));

    const auto progress = log.events_named("update-progress");
    ASSERT_EQ(progress.size(), 8u); // 51 bytes in pieces of 7
    for (std::size_t i = 0; i < progress.size(); ++i) {
        // Downloaded grows by 7 per event (7, 14, …, 49) and ends at 51; every event carries the
        // full length as total.
        EXPECT_EQ(progress[i]["downloaded"], std::min<std::size_t>(7 * (i + 1), 51));
        EXPECT_EQ(progress[i]["total"], 51);
    }
    // The window and tray go only after the installer started; no event after the progress.
    auto calls = log.calls();
    // The last five calls fix the order: the last progress event, the engine stopped, the
    // installer launched, then exit preparation and exit.
    std::vector<std::string> tail(calls.end() - 5, calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"event update-progress", "stop_engine", "launch",
                                              "prepare_exit", "exit 0"}));

    const auto launches = launcher.launches();
    ASSERT_EQ(launches.size(), 1u);
    const std::filesystem::path program = launches[0].first;
    // The installer is written into a private folder named for the program and the new version,
    // and it gets the .exe extension whatever its content.
    EXPECT_TRUE(program.parent_path().filename().string().starts_with("Kivo-0.3.0-updater-"));
    EXPECT_TRUE(program.filename().string().starts_with("Kivo-0.3.0-installer"));
    EXPECT_EQ(program.extension(), ".exe");
    EXPECT_EQ(test::read_file(program), release.installer);
    // The flags "/P /UPDATE /R /ARGS" are followed by the program's own arguments without its
    // path.
    EXPECT_EQ(launches[0].second, "/P /UPDATE /R /ARGS --hidden");
    EXPECT_EQ(service->update_state(), json(nullptr));
    // The installer's folder stays because the launched installer still runs from it.
    EXPECT_EQ(folders_left(), 1u); // kept for the running installer
}

TEST_F(UpdateFlowTest, DownloadFailuresKeepTheUpdateAndTheEngine) {
    struct Case {
        Release release;
        std::string error;
    };
    Release not_found;
    not_found.download_status = 404;
    Release other_key;
    other_key.signer = other_key_;
    Release wrong_version;
    wrong_version.trusted_comment = "timestamp:1\tversion:0.4.0";
    // Three failures come before anything runs: a 404 download, a signature by other_key_, and a
    // trusted comment naming 0.4.0 while the manifest announces 0.3.0.
    const Case cases[] = {
        {not_found, "update_download_failed: `Download request failed with status: 404 Not Found`"},
        {other_key, "update_download_failed: The signature was created with a different key than "
                    "the one provided"},
        {wrong_version,
         "update_download_failed: The update was signed for version 0.4.0 but the update "
         "endpoint announced version 0.3.0. The endpoint response may have been tampered with to "
         "force installing a different release."},
    };
    for (const auto& c : cases) {
        serve(c.release);
        ASSERT_TRUE(check());
        // A download or verification failure leaves the pending update exactly as it was, so the
        // install can be tried again.
        const json pending = service->update_state();
        EXPECT_EQ(install(), Outcome(std::unexpected(c.error)));
        EXPECT_EQ(service->update_state(), pending);
    }
    // None of these failures stops the engine or launches anything, and each removes its private
    // folder.
    for (const auto& call : log.calls()) {
        EXPECT_NE(call, "stop_engine");
        EXPECT_NE(call, "launch");
    }
    EXPECT_EQ(folders_left(), 0u);
}

TEST_F(UpdateFlowTest, InstallFailuresRestartTheEngineAndDropTheUpdate) {
    Release text;
    text.installer = "plain text, no installer";
    Release text_only_zip;
    {
        const std::string zip = work.file("only-text.zip");
        // An archive holding only readme.txt, so no installer can be found in it.
        test::run_checked({"/usr/bin/python3", "-c",
                           "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                           "  z.writestr('readme.txt', 'hello')\n",
                           zip});
        text_only_zip.installer = test::read_file(zip);
    }
    const std::pair<Release, std::string> cases[] = {
        {text, "update_install_failed: invalid updater binary format"},
        {text_only_zip,
         "update_install_failed: binary for the current target not found in the archive"},
    };
    for (const auto& [release, error] : cases) {
        serve(release);
        ASSERT_TRUE(check());
        // Launches are counted only from this case's start, which keeps the previous case's calls
        // out.
        const std::size_t before = log.calls().size();
        EXPECT_EQ(install(), Outcome(std::unexpected(error)));
        auto calls = log.calls();
        // Once the engine has been stopped for the install, a failure starts it again as the last
        // call.
        EXPECT_EQ(
            std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"event update-progress", "stop_engine", "start_engine"}));
        EXPECT_EQ(std::count(calls.begin() + before, calls.end(), "launch"), 0);
        // Unlike a download failure, an install failure drops the pending update, so a second
        // install answers "no_update". The tray still offers 0.3.0.
        EXPECT_EQ(service->update_state(), json(nullptr));
        EXPECT_EQ(install(), Outcome(std::unexpected("no_update")));
        EXPECT_EQ(tray->texts().back(), "Update to Kivo 0.3.0\u2026");
    }
    EXPECT_EQ(folders_left(), 0u);
}

TEST_F(UpdateFlowTest, AFailedLaunchLeavesTheProgramAsItWas) {
    serve(Release{});
    ASSERT_TRUE(check());
    // The launcher reports failure with this code and text, and the text becomes the install
    // error.
    launcher.result = LaunchResult{2, "No such file or directory"};
    EXPECT_EQ(install(),
              Outcome(std::unexpected("update_install_failed: No such file or directory")));
    auto calls = log.calls();
    // The engine is stopped before the launch and started again after it fails. No exit
    // preparation happens, and the folder is removed.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"stop_engine", "launch", "start_engine"}));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "prepare_exit"), 0);
    EXPECT_EQ(folders_left(), 0u);
}

TEST_F(UpdateFlowTest, ProgressWithoutContentLengthHasNoTotal) {
    Release release;
    release.content_length = false;
    // Signed with other_key_, the release fails verification right after the whole download has
    // been reported.
    release.signer = other_key_; // stops after the download
    serve(release);
    ASSERT_TRUE(check());
    ASSERT_FALSE(install());
    const auto progress = log.events_named("update-progress");
    ASSERT_FALSE(progress.empty());
    for (const auto& event : progress)
        EXPECT_TRUE(event["total"].is_null()) << event;
    // The last event still counts all 26 bytes of the default installer.
    EXPECT_EQ(progress.back()["downloaded"], Release{}.installer.size());
}

TEST_F(UpdateFlowTest, OneInstallationAtATime) {
    // Before any check there is nothing to install.
    EXPECT_EQ(install(), Outcome(std::unexpected("no_update")));
    serve(Release{});
    ASSERT_TRUE(check());

    std::promise<void> release_download;
    auto released = release_download.get_future().share();
    std::atomic<bool> downloading{false};
    // Holds the download request until the test releases it, so the first install stays in
    // progress while a second one is tried.
    http.on_request = [&](const HttpRequest& request) {
        if (request.url == download) {
            downloading = true;
            released.wait();
        }
    };
    // Once released, the first install fails at its launch with the error the service gives for
    // this launcher result, so the test never reaches an exit.
    launcher.result = LaunchResult{31, {}};
    auto first = std::make_shared<std::promise<Outcome>>();
    auto first_done = first->get_future();
    service->update_install([first](Outcome outcome) { first->set_value(std::move(outcome)); });
    ASSERT_TRUE(test::wait_until([&] { return downloading.load(); }));
    // While an install runs, the pending update is out of the state, and a second install is
    // refused with "update_in_progress" rather than "no_update".
    EXPECT_EQ(service->update_state(), json(nullptr));
    EXPECT_EQ(install(), Outcome(std::unexpected("update_in_progress")));
    release_download.set_value();
    ASSERT_EQ(first_done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(first_done.get(),
              Outcome(std::unexpected("update_install_failed: no application is associated with "
                                      "the installer")));
}

} // namespace
} // namespace nolt::update
