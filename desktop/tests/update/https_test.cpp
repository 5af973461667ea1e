// The update flow against a real HTTPS server on loopback (Python's http.server and ssl), with a
// certificate authority made by openssl and trusted only by this test's client, and releases
// signed by Debian's minisign. The installer is a shell script that records how it was started.

#include "install/download.h"
#include "install/install_step.h"
#include "linux/linux_updater.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>

// Declared for posix_spawn, so the server process gets this process's environment.
extern char** environ;

namespace nolt::update {
namespace {

using nlohmann::json;
using Outcome = std::expected<json, std::string>;

// A test certificate authority and a server certificate for 127.0.0.1, made by openssl.
struct TestPki {
    // Two self-signed P-256 authorities valid for two days are made. Only the first signs the
    // server certificate; the second can be trusted by a client while never having signed
    // anything.
    explicit TestPki(const test::TempDir& dir) {
        auto ca = [&](const std::string& name) {
            test::run_checked({"openssl",
                               "req",
                               "-x509",
                               "-newkey",
                               "ec",
                               "-pkeyopt",
                               "ec_paramgen_curve:P-256",
                               "-nodes",
                               "-keyout",
                               dir.file(name + ".key"),
                               "-out",
                               dir.file(name + ".pem"),
                               "-days",
                               "2",
                               "-subj",
                               "/CN=" + name,
                               "-addext",
                               "basicConstraints=critical,CA:TRUE",
                               "-addext",
                               "keyUsage=critical,keyCertSign"});
            // Returns the certificate path; the matching key lies beside it as name.key.
            return dir.file(name + ".pem");
        };
        // ca_file is the authority the test clients trust by default, and its key signs the server
        // certificate below.
        ca_file = ca("nolt-test-ca");
        other_ca_file = ca("nolt-other-ca");
        test::run_checked({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                           "-nodes", "-keyout", dir.file("server.key"), "-out",
                           dir.file("server.csr"), "-subj", "/CN=127.0.0.1"});
        test::write_file(dir.file("server.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        test::run_checked({"openssl", "x509", "-req", "-in", dir.file("server.csr"), "-CA", ca_file,
                           "-CAkey", dir.file("nolt-test-ca.key"), "-CAcreateserial", "-out",
                           dir.file("server.pem"), "-days", "2", "-extfile",
                           dir.file("server.ext")});
        cert = dir.file("server.pem");
        key = dir.file("server.key");
    }
    std::string ca_file, other_ca_file, cert, key;
};

// The Python server, stopped at the end of the test.
class HttpsServer {
  public:
    // Starts https_server.py with the certificate, key, routes file and request log. The port is
    // read from the first line the script prints on its standard output.
    HttpsServer(const test::TempDir& dir, const TestPki& pki)
        : routes_file_(dir.file("routes.json")), log_file_(dir.file("requests.log")) {
        // The routes file exists before the server starts, holding an empty object until
        // set_routes rewrites it.
        test::write_file(routes_file_, "{}");
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The pipe's write end becomes the child's standard output, and the child closes the read
        // end.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string script = std::string(NOLT_UPDATE_TEST_DIR) + "/https_server.py";
        std::vector<std::string> args{"/usr/bin/python3", script,   pki.cert, pki.key,
                                      routes_file_,       log_file_};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // With the parent's write end closed, read() returns 0 when the child exits without
        // printing, so the loop cannot block on a dead server.
        std::string line;
        pollfd ready{out[0], POLLIN, 0};
        // Reads until a newline arrives, with each poll waiting at most 20 seconds. A timeout, end
        // of file or read error stops the loop.
        while (line.find('\n') == std::string::npos && ::poll(&ready, 1, 20000) == 1) {
            char buffer[64];
            const ssize_t got = ::read(out[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            line.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(out[0]);
        // atoi gives 0 for an empty or non-numeric line, which the next check reports as a server
        // that did not start.
        port_ = std::atoi(line.c_str());
        EXPECT_GT(port_, 0) << "the test server did not start";
    }
    // The server is killed outright and reaped, so no server outlives its test.
    ~HttpsServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    void set_routes(const json& routes) { test::write_file(routes_file_, routes.dump()); }
    // The request log holds one JSON object per line; tests read it to see which requests reached
    // the server and with which headers.
    std::vector<json> requests() const {
        std::vector<json> out;
        std::ifstream in(log_file_);
        for (std::string line; std::getline(in, line);)
            out.push_back(json::parse(line));
        return out;
    }

  private:
    std::string routes_file_, log_file_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Member order matters: pki needs dir, and server needs both. Unlike in the flow tests, the
// minisign keys are made anew for each test in the constructor.
class HttpsUpdateTest : public ::testing::Test {
  protected:
    HttpsUpdateTest() {
        key = test::make_minisign_key(keys.path(), "release");
        other_key = test::make_minisign_key(keys.path(), "other");
        record = dir.file("launched");
        installer = dir.file("installer.sh");
        // Mode 0644 leaves the installer script without an execute bit.
        test::write_file(installer, recording_script("installer"), 0644);
    }

    // A script that, when run, copies the bytes it was read from to `record`.self, then writes
    // its name and arguments to `record`, one a line.
    std::string recording_script(const std::string& label) const {
        // The script writes record.tmp and renames it, so a test waiting for `record` to exist
        // always reads it whole. record.self shows which bytes the shell actually read.
        return "#!/bin/sh\n# " + label + "\ncat \"$0\" > " + record + ".self\n" +
               "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > " + record + ".tmp\nmv " +
               record + ".tmp " + record + "\n" + "# padding " + std::string(20000, 'x') + "\n";
    }

    // Trusts only the test authority unless another file is given. The short connect and stall
    // timeouts keep the failing-server tests within a few seconds.
    CurlHttpOptions http_options(std::optional<std::string> ca = std::nullopt) const {
        CurlHttpOptions options;
        options.ca_file = ca.value_or(pki.ca_file);
        options.connect_timeout = std::chrono::seconds(2);
        options.stall_timeout = std::chrono::seconds(1);
        return options;
    }

    std::unique_ptr<LinuxUpdater> updater(std::optional<std::string> ca = std::nullopt) {
        return updater(http_options(ca));
    }

    // Uses the same configuration as the flow tests, but private folders go under this test's
    // `folders`.
    std::unique_ptr<LinuxUpdater> updater(CurlHttpOptions options) {
        return std::make_unique<LinuxUpdater>(
            UpdaterConfig{{server.url("/updates/windows.json")}, key.public_base64, "nsis"},
            ProgramInfo{"Kivo", "0.2.0", {"/opt/kivo/noltbox", "--hidden"}}, log.hooks(), options,
            folders.path());
    }

    // The manifest announces 0.3.0 at /dl/kivo with a signature of `file` by `signer`.
    json release_routes(const std::string& file, const test::MinisignKey& signer,
                        json download_route = json::object()) {
        // Here the platform key carries the installer kind ("windows-x86_64-nsis"). Download
        // options the tests pass (content_length, stall_after, trickle) travel in download_route,
        // and the file to serve is added to them.
        const std::string signature = test::minisign_sign(signer, file, "timestamp:1\tfile:kivo");
        download_route["body_file"] = file;
        return json{
            {"/updates/windows.json",
             {{"body", json{{"version", "0.3.0"},
                            {"platforms",
                             {{"windows-x86_64-nsis",
                               {{"url", server.url("/dl/kivo")}, {"signature", signature}}}}}}
                           .dump()}}},
            {"/dl/kivo", download_route}};
    }

    // The update the server offers with `file` as its download (signed by `key`): checked for
    // and downloaded as the update flow does, not yet verified.
    struct FetchedRelease {
        AvailableUpdate update;
        DownloadedUpdate downloaded;
    };
    // Runs the check and download steps directly, without the service, so a test can call
    // verify_download and install_update itself. Each failing step's error comes back as text, and
    // a check that finds nothing becomes "no update found".
    std::expected<FetchedRelease, std::string> fetch_release(const std::string& file) {
        server.set_routes(release_routes(file, key));
        auto settings = make_updater_settings(
            UpdaterConfig{{server.url("/updates/windows.json")}, key.public_base64, "nsis"},
            ProgramInfo{"Kivo", "0.2.0", {"/opt/kivo/noltbox", "--hidden"}});
        if (!settings)
            return std::unexpected(settings.error());
        CurlHttpClient http(http_options());
        auto found = run_update_check(*settings, http, {});
        if (!found)
            return std::unexpected(found.error());
        if (!*found)
            return std::unexpected(std::string("no update found"));
        PosixPrivateFolders private_folders(folders.path());
        auto downloaded = download_update(**found, http, private_folders, {}, {});
        if (!downloaded)
            return std::unexpected(downloaded.error());
        // **found reaches the update inside the check's result, which holds one only when an
        // update was found.
        return FetchedRelease{std::move(**found), std::move(*downloaded)};
    }

    // The shared promise outlives a reply that arrives after the 30-second wait has given up.
    static Outcome answer(const std::function<void(UpdateService::Reply)>& call) {
        auto done = std::make_shared<std::promise<Outcome>>();
        auto future = done->get_future();
        call([done](Outcome outcome) { done->set_value(std::move(outcome)); });
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
            return std::unexpected("no answer");
        return future.get();
    }

    // dir holds the certificates, routes, log and installer; keys holds the minisign keys; folders
    // receives the updater's private folders.
    test::TempDir dir, keys, folders;
    TestPki pki{dir};
    HttpsServer server{dir, pki};
    test::MinisignKey key, other_key;
    test::ShellLog log;
    std::string record, installer;
};

// A 204 answer means no update. The single request shows the headers the check sends, with the
// running version in the user agent.
TEST_F(HttpsUpdateTest, NoContentMeansNoUpdate) {
    server.set_routes({{"/updates/windows.json", {{"status", 204}}}});
    auto updates = updater();
    EXPECT_EQ(answer([&](auto reply) { updates->service().update_check(reply); }),
              Outcome(json(nullptr)));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["accept"], "application/json");
    EXPECT_EQ(requests[0]["user_agent"], "noltbox-updater/0.2.0");
}

TEST_F(HttpsUpdateTest, FoundDownloadedVerifiedAndLaunched) {
    server.set_routes(release_routes(installer, key));
    auto updates = updater();
    auto found = answer([&](auto reply) { updates->service().update_check(reply); });
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ((*found)["version"], "0.3.0");

    // A successful install exits instead of answering, so any reply fails the test and names the
    // error.
    updates->service().update_install([](Outcome outcome) {
        ADD_FAILURE() << (outcome ? std::string("answered") : outcome.error());
    });
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(record); }));
    ASSERT_TRUE(test::wait_until([&] { return log.calls().back() == "exit 0"; }));

    // The script ran from the verified download's open file (its interpreter read /dev/fd/N),
    // which lies in a folder only this user can enter.
    const std::string launched = test::read_file(record);
    // The record's first line is the path the script ran as; the remaining lines are its
    // arguments.
    const std::string program = launched.substr(0, launched.find('\n'));
    // A /dev/fd/ path shows the shell read the installer through an open descriptor of the
    // verified download rather than by its name.
    EXPECT_TRUE(program.starts_with("/dev/fd/")) << program;
    EXPECT_EQ(launched.substr(program.size()), "\n/P\n/UPDATE\n/R\n/ARGS\n--hidden\n");
    // What ran is, byte for byte, the served installer.
    EXPECT_EQ(test::read_file(record + ".self"), test::read_file(installer));
    const auto kept = std::filesystem::directory_iterator(folders.path())->path();
    EXPECT_TRUE(kept.filename().string().starts_with("Kivo-0.3.0-updater-")) << kept;
    struct stat folder_info {};
    ASSERT_EQ(::stat(kept.c_str(), &folder_info), 0);
    // Mode 0700 means only the owner can enter the kept folder.
    EXPECT_EQ(folder_info.st_mode & 0777, 0700u);

    const auto progress = log.events_named("update-progress");
    ASSERT_FALSE(progress.empty());
    const auto size = std::filesystem::file_size(installer);
    // With a Content-Length, the last progress event counts the whole file and has the same total.
    EXPECT_EQ(progress.back(), (json{{"downloaded", size}, {"total", size}}));
    const auto requests = server.requests();
    EXPECT_EQ(requests.back()["path"], "/dl/kivo");
    EXPECT_EQ(requests.back()["accept"], "application/octet-stream");
}

TEST_F(HttpsUpdateTest, ArchiveInstallerIsLaunched) {
    const std::string zip = dir.file("kivo.zip");
    // The upper 16 bits of external_attr hold the Unix mode 0100755, a regular executable file, so
    // the unpacked installer can run.
    test::run_checked({"/usr/bin/python3", "-c",
                       "import sys, zipfile\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                       "  z.writestr('readme.txt', 'read me')\n"
                       "  info = zipfile.ZipInfo('kivo-setup.exe')\n"
                       "  info.external_attr = 0o100755 << 16\n"
                       "  z.writestr(info, open(sys.argv[2], 'rb').read())\n",
                       zip, installer});
    // Served without Content-Length, so every progress event has a null total.
    server.set_routes(release_routes(zip, key, {{"content_length", false}}));
    auto updates = updater();
    ASSERT_TRUE(answer([&](auto reply) { updates->service().update_check(reply); }));
    updates->service().update_install([](Outcome) { ADD_FAILURE() << "answered"; });
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(record); }));
    const std::string launched = test::read_file(record);
    EXPECT_TRUE(launched.starts_with("/dev/fd/")) << launched;
    EXPECT_TRUE(launched.ends_with("\n/P\n/UPDATE\n/R\n/ARGS\n--hidden\n")) << launched;
    EXPECT_EQ(test::read_file(record + ".self"), test::read_file(installer));
    const auto kept = std::filesystem::directory_iterator(folders.path())->path();
    EXPECT_TRUE(kept.filename().string().starts_with("Kivo-0.3.0-updater-")) << kept;
    // The installer unpacked from the archive stays in the kept private folder.
    EXPECT_TRUE(std::filesystem::exists(kept / "kivo-setup.exe"));
    for (const auto& event : log.events_named("update-progress"))
        EXPECT_TRUE(event["total"].is_null());
}

TEST_F(HttpsUpdateTest, BadSignatureLaunchesNothing) {
    // The signature is made with other_key_ while the updater trusts key, so verification fails
    // after the download.
    server.set_routes(release_routes(installer, other_key));
    auto updates = updater();
    ASSERT_TRUE(answer([&](auto reply) { updates->service().update_check(reply); }));
    EXPECT_EQ(answer([&](auto reply) { updates->service().update_install(reply); }),
              Outcome(std::unexpected("update_download_failed: The signature was created with a "
                                      "different key than the one provided")));
    // Nothing ran, the engine was never stopped, the private folder is gone and the update stays
    // pending.
    EXPECT_FALSE(std::filesystem::exists(record));
    for (const auto& call : log.calls())
        EXPECT_NE(call, "stop_engine");
    EXPECT_TRUE(std::filesystem::is_empty(folders.path()));
    EXPECT_EQ(updates->service().update_state()["version"], "0.3.0");
}

TEST_F(HttpsUpdateTest, StalledServersAreCutOff) {
    auto updates = updater();
    // The server never sends the response head; the 1-second stall timeout ends the check, and the
    // error names the address.
    server.set_routes({{"/updates/windows.json", {{"stall_before_head", true}}}});
    auto check = answer([&](auto reply) { updates->service().update_check(reply); });
    ASSERT_FALSE(check);
    EXPECT_TRUE(check.error().starts_with("update_check_failed: request to " +
                                          server.url("/updates/windows.json") + " failed: "))
        << check.error();

    // A download that stops half-way: the update stays available.
    server.set_routes(release_routes(installer, key, {{"stall_after", 5000}}));
    // The download route stops after 5000 bytes. The stall timeout fails the download, and the
    // pending update stays.
    ASSERT_TRUE(answer([&](auto reply) { updates->service().update_check(reply); }));
    auto install = answer([&](auto reply) { updates->service().update_install(reply); });
    ASSERT_FALSE(install);
    EXPECT_TRUE(install.error().starts_with("update_download_failed: request to " +
                                            server.url("/dl/kivo") + " failed: "))
        << install.error();
    EXPECT_EQ(updates->service().update_state()["version"], "0.3.0");
}

TEST_F(HttpsUpdateTest, ADownloadPastItsTimeLimitFailsAndALaterInstallStarts) {
    // Ten bytes a second: never a stall, but never done either.
    server.set_routes(release_routes(installer, key, {{"trickle", 0.1}}));
    // A 60-second stall timeout never fires on a trickle, so only the 2-second transfer limit can
    // end the download.
    CurlHttpOptions options = http_options();
    options.stall_timeout = std::chrono::seconds(60);
    options.transfer_limit = std::chrono::seconds(2);
    auto updates = updater(options);
    ASSERT_TRUE(answer([&](auto reply) { updates->service().update_check(reply); }));
    EXPECT_EQ(
        answer([&](auto reply) { updates->service().update_install(reply); }),
        Outcome(std::unexpected("update_download_failed: request to " + server.url("/dl/kivo") +
                                " failed: not done within the limit of 2 s")));
    // The download had started and reported progress before the limit cut it off. Its folder was
    // removed, and the update was kept.
    EXPECT_FALSE(log.events_named("update-progress").empty());
    EXPECT_EQ(updates->service().update_state()["version"], "0.3.0");
    EXPECT_TRUE(std::filesystem::is_empty(folders.path()));

    // The installation is over: the next one is not "update_in_progress", and it goes through.
    server.set_routes(release_routes(installer, key));
    // After the failed attempt, a new install is not refused as in progress and runs to the end.
    updates->service().update_install([](Outcome outcome) {
        ADD_FAILURE() << (outcome ? std::string("answered") : outcome.error());
    });
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(record); }));
    EXPECT_EQ(test::read_file(record + ".self"), test::read_file(installer));
}

// Runs `body` in a child process with a user and a mount namespace of its own, where
// binfmt_misc is mounted at `mount_point` and `registration` is written to its register file
// (since Linux 6.7 every user namespace has a binfmt_misc of its own, so nothing outside the
// child sees the format). The child's status: exit 0 when `body` returned true, 1 when false,
// 77 when this machine gives no such namespace, with the reason in `unavailable`.
int in_binfmt_namespace(const std::string& mount_point, const std::string& registration,
                        const std::function<bool()>& body, std::string& unavailable) {
    // O_CLOEXEC keeps the report's write end out of any program the child execs. The parent then
    // sees end of file when the child exits, not when a launched installer does.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return -1;
    // Read before unshare, because inside the new user namespace the ids stay unmapped until the
    // maps below are written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        // Any setup failure writes its step and the errno text to the report pipe and exits with
        // 77, which the caller turns into a skip.
        const auto fail = [&](const char* step) {
            const int error = errno;
            const std::string reason = std::string(step) + ": " + std::strerror(error);
            (void)!::write(report[1], reason.data(), reason.size());
            ::_exit(77);
        };
        // A failed open or a short write counts as a failure of the step named by the path.
        const auto write_text = [&](const std::string& path, const std::string& text) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0 || ::write(fd, text.data(), text.size()) != ssize_t(text.size()))
                fail(path.c_str());
            ::close(fd);
        };
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            fail("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
        // An unprivileged process must deny setgroups before it may write gid_map.
        write_text("/proc/self/setgroups", "deny");
        // Maps root inside the namespace to the caller's uid, one id only; the gid map below does
        // the same for the group.
        write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        (void)::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        // Every mount was first made private to the new namespace, with the result ignored, so
        // this binfmt_misc mount does not propagate out.
        if (::mount("binfmt_misc", mount_point.c_str(), "binfmt_misc", 0, nullptr) != 0)
            fail("mount binfmt_misc in a user namespace (Linux 6.7 or later)");
        // The format is registered only in this namespace's binfmt_misc. The child then runs body
        // and leaves through _exit, skipping the exit handlers of its copy of the test process.
        write_text(mount_point + "/register", registration);
        ::_exit(body() ? 0 : 1);
    }
    ::close(report[1]);
    // status stays -1 if fork failed, and waitpid is retried when a signal interrupts it.
    int status = -1;
    if (child > 0)
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    // The report is read after the child is reaped and is empty unless a setup step failed.
    char buffer[512];
    ssize_t got = 0;
    while ((got = ::read(report[0], buffer, sizeof buffer)) > 0)
        unavailable.append(buffer, static_cast<std::size_t>(got));
    ::close(report[0]);
    return status;
}

// Between the verification and the start, the installer's name is made to lead to another
// program: what runs is still the verified file (or the one unpacked from the verified archive).
TEST_F(HttpsUpdateTest, WhatRunsIsWhatWasVerifiedEvenWhenItsPathIsReplaced) {
    // An archive holding only the installer, with a mode that makes it executable once unpacked.
    const std::string zip = dir.file("kivo.zip");
    test::run_checked({"/usr/bin/python3", "-c",
                       "import sys, zipfile\n"
                       "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                       "  info = zipfile.ZipInfo('kivo-setup.exe')\n"
                       "  info.external_attr = 0o100755 << 16\n"
                       "  z.writestr(info, open(sys.argv[2], 'rb').read())\n",
                       zip, installer});
    const std::string impostor = dir.file("impostor");
    // The same check runs for a plain download and for an archive, with the record cleared first
    // so each pass waits for its own run.
    for (const std::string& download : {installer, zip}) {
        SCOPED_TRACE(download);
        std::filesystem::remove(record);
        auto fetched = fetch_release(download);
        ASSERT_TRUE(fetched) << fetched.error();
        // The release is verified here, before install_update, and the path is swapped inside
        // install_update.
        ASSERT_TRUE(verify_download(fetched->update, *fetched->downloaded.file));

        ExecLauncher exec;
        test::RecordingLauncher launcher(log, &exec);
        // Just before the launch, a rename puts a script that records itself as the impostor at
        // the path handed to the launcher.
        launcher.before_launch = [&](const std::string& program) {
            test::write_file(impostor, recording_script("impostor"), 0700);
            std::filesystem::rename(impostor, program);
        };
        LibzipExtractor extractor;
        InstallPlatform platform{extractor, launcher, std::nullopt};
        ASSERT_TRUE(install_update(fetched->update, fetched->downloaded, platform));
        ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(record); }));
        // The recorded bytes are the verified installer's, so the swapped name did not decide what
        // ran.
        EXPECT_EQ(test::read_file(record + ".self"), test::read_file(installer));
        // The name did lead to the impostor when the installer started.
        ASSERT_EQ(launcher.launches().size(), 1u);
        // Read after the run, the launched path holds the impostor, which proves the swap did
        // happen before the start.
        EXPECT_NE(test::read_file(launcher.launches()[0].first).find("# impostor"),
                  std::string::npos);
    }
}

// A Windows installer ("MZ") where a binfmt_misc format runs such programs (as Wine registers
// one): the kernel runs the format's interpreter only if the verified file stays open across
// the exec, and the interpreter reads that file, not whatever the path names by then.
TEST_F(HttpsUpdateTest, AnInstallerRunThroughBinfmtMiscIsTheVerifiedFile) {
    // This is the interpreter binfmt_misc runs. It copies the file given as its first argument to
    // record.self and writes all its arguments to the record through a rename.
    const std::string interpreter = dir.file("mz-interpreter");
    test::write_file(interpreter,
                     "#!/bin/sh\ncat \"$1\" > " + record + ".self\n" +
                         "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + record +
                         ".tmp\nmv " + record + ".tmp " + record + "\n",
                     0755);
    const std::string pe = dir.file("kivo-setup.exe");
    // The file starts with "MZ", the magic the registration matches.
    test::write_file(pe, "MZ\x90 the verified installer " + std::string(20000, 'v'), 0644);
    const std::string mount_point = dir.file("binfmt");
    std::filesystem::create_directory(mount_point);

    auto fetched = fetch_release(pe);
    ASSERT_TRUE(fetched) << fetched.error();

    std::string unavailable;
    // The registration names a format matched by magic (M), "MZ" at the default offset, with no
    // mask and no flags.
    const int status = in_binfmt_namespace(
        mount_point, ":kivo-mz:M::MZ::" + interpreter + ":",
        [&] {
            ExecLauncher exec;
            test::RecordingLauncher launcher(log, &exec);
            // Here too the path is swapped, just before the launch, for a file that also starts
            // with "MZ".
            launcher.before_launch = [&](const std::string& program) {
                test::write_file(dir.file("impostor"), "MZ an impostor", 0755);
                std::filesystem::rename(dir.file("impostor"), program);
            };
            LibzipExtractor extractor;
            InstallPlatform platform{extractor, launcher, std::nullopt};
            auto installed = install_update(fetched->update, fetched->downloaded, platform);
            // The install error goes to stderr, because the child can report only its exit status.
            if (!installed)
                std::fprintf(stderr, "install_update: %s\n", installed.error().c_str());
            return installed.has_value();
        },
        unavailable);
    // Exit 77 means this machine gives no binfmt_misc of its own to a user namespace; the reason
    // is shown with the skip.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << unavailable;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(record); }));
    const std::string launched = test::read_file(record);
    const std::string program = launched.substr(0, launched.find('\n'));
    // The interpreter got /dev/fd/N as the file to run and read the verified bytes through it, not
    // the impostor now at the path.
    EXPECT_TRUE(program.starts_with("/dev/fd/")) << launched;
    EXPECT_EQ(launched.substr(program.size()), "\n/P\n/UPDATE\n/R\n/ARGS\n--hidden\n");
    EXPECT_EQ(test::read_file(record + ".self"), test::read_file(pe));
}

TEST_F(HttpsUpdateTest, AServerThatNeverAnswersTheHandshakeIsCutOff) {
    // A listening socket nobody accepts on: the TCP connection opens, TLS never starts.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose; getsockname below reads the chosen port back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes TCP connections into the backlog without accept(), so the client
    // connects but never gets a TLS answer.
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string silent =
        "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/updates/windows.json";

    // The 1-second connect and stall timeouts keep the wait for the silent handshake short.
    CurlHttpOptions options;
    options.ca_file = pki.ca_file;
    options.connect_timeout = std::chrono::seconds(1);
    options.stall_timeout = std::chrono::seconds(1);
    LinuxUpdater updates(UpdaterConfig{{silent}, key.public_base64, "nsis"},
                         ProgramInfo{"Kivo", "0.2.0", {"noltbox"}}, log.hooks(), options);
    auto check = answer([&](auto reply) { updates.service().update_check(reply); });
    ::close(listener);
    // The listener was closed only after the answer, so the connection stayed open and silent for
    // the whole wait.
    ASSERT_FALSE(check);
    EXPECT_TRUE(check.error().starts_with("update_check_failed: request to " + silent))
        << check.error();
}

TEST_F(HttpsUpdateTest, OnlyHttpsWithTrustedCertificates) {
    // The redirect points at plain http. Following it is refused, and the error names the original
    // address.
    server.set_routes(
        {{"/updates/windows.json",
          {{"status", 302}, {"location", "http://127.0.0.1:1/updates/windows.json"}}}});
    auto updates = updater();
    EXPECT_EQ(answer([&](auto reply) { updates->service().update_check(reply); }),
              Outcome(std::unexpected("update_check_failed: request to " +
                                      server.url("/updates/windows.json") +
                                      " failed: a redirect to an address that is not https was "
                                      "refused")));

    server.set_routes({{"/updates/windows.json", {{"status", 204}}}});
    // This client trusts only the other authority, which did not sign the server's certificate, so
    // the TLS handshake fails.
    auto untrusting = updater(pki.other_ca_file);
    auto check = answer([&](auto reply) { untrusting->service().update_check(reply); });
    ASSERT_FALSE(check);
    EXPECT_TRUE(check.error().starts_with("update_check_failed: request to")) << check.error();
    // The log holds only the redirect's request; the untrusting client's request never reached the
    // server.
    EXPECT_EQ(server.requests().size(), 1u); // the redirect only; no request got through

    // A plain-http download address is refused as well.
    CurlHttpClient client;
    // The sink accepts any head and any body, so only the refusal of the address can fail the
    // request.
    struct Sink : HttpResponseSink {
        bool on_head(const HttpResponseHead&) override { return true; }
        std::expected<void, std::string> on_body(std::span<const std::uint8_t>) override {
            return {};
        }
    } sink;
    // A client with default options refuses the plain-http address by its scheme and returns this
    // error text.
    EXPECT_EQ(client.get(HttpRequest{"http://127.0.0.1:1/kivo.exe", {}}, sink, {}).error(),
              "refused to fetch http://127.0.0.1:1/kivo.exe: only https addresses are used");
}

} // namespace
} // namespace nolt::update
