#pragma once
// Shared helpers of the update tests: temporary folders, running outside tools (minisign,
// openssl, python3), files, and fakes of the flow's interfaces.

#include "flow/shell_hooks.h"
#include "platform/http_client.h"
#include "platform/installer_launcher.h"
#include "platform/update_clock.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nolt::update::test {

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    std::string path_;
};

struct CommandResult {
    int exit_code = -1;
    std::string output; // standard output and error together
};

// Runs a program (found on PATH) with arguments, waits for it, returns its exit code and output.
CommandResult run_command(const std::vector<std::string>& argv);
// Like run_command; fails the current test when the command does not exit with 0.
std::string run_checked(const std::vector<std::string>& argv);

std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view content, unsigned mode = 0644);
std::string base64_of(std::string_view bytes);

// A minisign key pair made by Debian's minisign (no password) in `dir`.
struct MinisignKey {
    std::string public_file;
    std::string secret_file;
    std::string public_base64; // Base64 of the whole public key file, as configured
};
MinisignKey make_minisign_key(const std::string& dir, const std::string& name);
// The Base64 of the signature file minisign makes for `file`.
std::string minisign_sign(const MinisignKey& key, const std::string& file,
                          const std::string& trusted_comment, bool legacy = false);

// Waits (up to 20 s of real time) until `done` holds; true when it did.
bool wait_until(const std::function<bool()>& done);

// ---- fakes ----

struct FakeResponse {
    int status = 200;
    std::vector<std::string> chunks;
    bool send_content_length = true;
    std::optional<std::string> failure; // no response: the client's error text
};

class FakeHttpClient final : public HttpClient {
  public:
    void route(const std::string& url, FakeResponse response);
    std::expected<void, std::string> get(const HttpRequest& request, HttpResponseSink& sink,
                                         std::stop_token stop) override;
    std::vector<HttpRequest> requests() const;
    // Runs inside every request, before it is answered (e.g. to move virtual time).
    std::function<void(const HttpRequest&)> on_request;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, FakeResponse> routes_;
    std::vector<HttpRequest> requests_;
};

// Virtual time: sleeps end when the test advances the clock past their end.
class FakeClock final : public UpdateClock {
  public:
    bool sleep_for(Duration duration, std::stop_token stop) override;
    void advance(Duration by);
    Duration now() const;
    std::vector<Duration> sleeps() const; // every requested duration, in order
    // Waits until `count` sleeps have started.
    bool wait_for_sleeps(std::size_t count) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    Duration now_{0};
    std::vector<Duration> sleeps_;
};

// Records what the flow asked of the program, in order.
class ShellLog {
  public:
    ShellHooks hooks();
    std::vector<std::string>
    calls() const; // "stop_engine", "start_engine", "prepare_exit", "exit 0", ...
    std::vector<std::pair<std::string, nlohmann::json>> events() const;
    std::vector<nlohmann::json> events_named(const std::string& name) const;
    std::vector<std::string> error_lines() const;
    void record(std::string call);
    bool japanese = false;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
    std::vector<std::string> error_lines_;
};

class FakeTrayItem final : public TrayItem {
  public:
    void set_text(const std::string& text) override;
    std::vector<std::string> texts() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

// Records every launch in the shell log ("launch {program} {parameters}") and answers with
// `result`, or passes it on to `real` when given. `before_launch` runs first, with the path of
// the program (between the installer's verification and its start).
class RecordingLauncher final : public InstallerLauncher {
  public:
    RecordingLauncher(ShellLog& log, InstallerLauncher* real = nullptr) : log_(log), real_(real) {}
    LaunchResult open(const std::string& program, const std::string& parameters) override;
    LaunchResult open_file(StoredFile& program, const std::string& parameters) override;
    LaunchResult result{33, {}};
    std::function<void(const std::string& program)> before_launch;
    std::vector<std::pair<std::string, std::string>> launches() const;

  private:
    void record(const std::string& program, const std::string& parameters);

    ShellLog& log_;
    InstallerLauncher* real_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> launches_;
};

} // namespace nolt::update::test
