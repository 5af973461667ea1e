/*
 * Helpers for the update tests: temporary folders, starting external tools through posix_spawnp
 * with their output captured to a file, file I/O, and minisign key and signing wrappers built on
 * these. It also holds fakes of the HTTP client, clock, shell hooks, tray item and installer
 * launcher, which record what the code under test asked of them. Each fake guards its records with
 * its own mutex and returns copies, so a test can read them while the flow runs on another thread.
 * FakeClock keeps virtual time: a sleep blocks until advance moves now_ to its end or its stop
 * token fires.
 */
#include "test_support.h"

#include "core/base64.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// The child is spawned with this environment, so it sees the same PATH the search uses.
extern char** environ;

namespace nolt::update::test {

TempDir::TempDir() {
    // mkdtemp overwrites the six X's in place, so the string's own buffer is passed and afterwards
    // holds the created path.
    std::string pattern = std::filesystem::temp_directory_path().string() + "/nolt-update-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing; if removal fails, the folder is
    // left behind.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

CommandResult run_command(const std::vector<std::string>& argv) {
    // The output file lives in its own scratch folder, which is removed when this function returns
    // after reading the file.
    TempDir scratch;
    const std::string output_file = scratch.file("output");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so a tool that reads input gets end of file instead of
    // waiting.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Descriptor 2 is duplicated from 1 after 1 is opened, so both streams land in the same file
    // in write order.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // posix_spawnp needs a null-terminated array. The c_str pointers stay valid because argv
    // outlives the call.
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for args[0] and returns an error number instead of setting errno.
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    CommandResult result;
    // A program that cannot start leaves exit_code at -1.
    if (spawned != 0) {
        result.output = "cannot start " + argv[0];
        return result;
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it; any other failure ends the loop.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal reports -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = read_file(output_file);
    return result;
}

// The command line is joined only for the failure message. The output is returned either way, so
// the test goes on after a failed command.
std::string run_checked(const std::vector<std::string>& argv) {
    CommandResult result = run_command(argv);
    std::string line;
    for (const auto& arg : argv)
        line += arg + " ";
    EXPECT_EQ(result.exit_code, 0) << line << "\n" << result.output;
    return result.output;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void write_file(const std::string& path, std::string_view content, unsigned mode) {
    {
        // The inner scope closes the stream, flushing the content before chmod runs.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    ::chmod(path.c_str(), mode);
}

std::string base64_of(std::string_view bytes) {
    return base64_encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

MinisignKey make_minisign_key(const std::string& dir, const std::string& name) {
    MinisignKey key{dir + "/" + name + ".pub", dir + "/" + name + ".key", {}};
    // -W makes the secret key without a password, and -f overwrites files from an earlier run.
    run_checked({"minisign", "-G", "-W", "-f", "-p", key.public_file, "-s", key.secret_file});
    key.public_base64 = base64_of(read_file(key.public_file));
    return key;
}

std::string minisign_sign(const MinisignKey& key, const std::string& file,
                          const std::string& trusted_comment, bool legacy) {
    const std::string signature_file = file + ".minisig";
    // -x names the signature file, -t sets the trusted comment, and -l (added below) asks for a
    // legacy signature.
    std::vector<std::string> argv{"minisign", "-S",           "-s", key.secret_file, "-m", file,
                                  "-x",       signature_file, "-t", trusted_comment};
    if (legacy)
        argv.push_back("-l");
    run_checked(argv);
    return base64_of(read_file(signature_file));
}

bool wait_until(const std::function<bool()>& done) {
    // Polls every 5 ms against a real-time deadline of 20 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// ---- FakeHttpClient ----

void FakeHttpClient::route(const std::string& url, FakeResponse response) {
    std::lock_guard lock(mutex_);
    routes_[url] = std::move(response);
}

// Each request is recorded, routed or not. An unrouted URL fails with a connection error that
// names the URL.
std::expected<void, std::string> FakeHttpClient::get(const HttpRequest& request,
                                                     HttpResponseSink& sink, std::stop_token) {
    FakeResponse response;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        auto found = routes_.find(request.url);
        if (found == routes_.end())
            response.failure = "request to " + request.url + " failed: Could not connect";
        else
            response = found->second;
    }
    // on_request runs outside the lock, so it may call route or requests without deadlock.
    if (on_request)
        on_request(request);
    if (response.failure)
        return std::unexpected(*response.failure);
    // Content-Length is the total of all chunk sizes, and is left out when send_content_length is
    // false.
    std::size_t size = 0;
    for (const auto& chunk : response.chunks)
        size += chunk.size();
    HttpResponseHead head{response.status, std::nullopt};
    if (response.send_content_length)
        head.content_length = std::to_string(size);
    // A sink that refuses the head ends the request as a success with no body sent.
    if (!sink.on_head(head))
        return {};
    for (const auto& chunk : response.chunks) {
        auto written =
            sink.on_body({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
        // The first failed chunk's error is returned, and later chunks are not sent.
        if (!written)
            return written;
    }
    return {};
}

std::vector<HttpRequest> FakeHttpClient::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// ---- FakeClock ----

bool FakeClock::sleep_for(Duration duration, std::stop_token stop) {
    // Returns false whenever a stop has been requested by the time it wakes, even if the time was
    // reached.
    std::unique_lock lock(mutex_);
    // The end is fixed at the start of the sleep: 5 s begun at now 10 s ends once advance brings
    // now_ to 15 s.
    const Duration end = now_ + duration;
    sleeps_.push_back(duration);
    // Notifies before waiting, so wait_for_sleeps sees this sleep without any advance.
    changed_.notify_all();
    changed_.wait(lock, stop, [&] { return now_ >= end; });
    return !stop.stop_requested();
}

void FakeClock::advance(Duration by) {
    std::lock_guard lock(mutex_);
    now_ += by;
    changed_.notify_all();
}

FakeClock::Duration FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::vector<FakeClock::Duration> FakeClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

bool FakeClock::wait_for_sleeps(std::size_t count) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return sleeps_.size() >= count; });
}

// ---- ShellLog ----

ShellHooks ShellLog::hooks() {
    ShellHooks hooks;
    // Each event is stored with its payload and also logged as "event name" in calls_, keeping its
    // order among the other calls.
    hooks.emit_event = [this](std::string_view name, const nlohmann::json& payload) {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(name), payload);
        calls_.push_back("event " + std::string(name));
    };
    hooks.show_main_window = [this] { record("show_main_window"); };
    hooks.prefers_japanese = [this] { return japanese; };
    // start_engine is recorded only when the callback between stop and start returns true.
    hooks.with_engine_stopped = [this](const std::function<bool()>& between) {
        record("stop_engine");
        if (between())
            record("start_engine");
    };
    hooks.prepare_exit = [this] { record("prepare_exit"); };
    hooks.exit_process = [this](int code) { record("exit " + std::to_string(code)); };
    hooks.write_error_line = [this](std::string_view line) {
        std::lock_guard lock(mutex_);
        error_lines_.emplace_back(line);
    };
    return hooks;
}

void ShellLog::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<std::string> ShellLog::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::pair<std::string, nlohmann::json>> ShellLog::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<nlohmann::json> ShellLog::events_named(const std::string& name) const {
    std::vector<nlohmann::json> out;
    // events() copies under the lock; the filtering runs on that copy, so the mutex is never held
    // twice.
    for (const auto& [event, payload] : events()) {
        if (event == name)
            out.push_back(payload);
    }
    return out;
}

std::vector<std::string> ShellLog::error_lines() const {
    std::lock_guard lock(mutex_);
    return error_lines_;
}

void FakeTrayItem::set_text(const std::string& text) {
    std::lock_guard lock(mutex_);
    texts_.push_back(text);
}

std::vector<std::string> FakeTrayItem::texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
}

LaunchResult RecordingLauncher::open(const std::string& program, const std::string& parameters) {
    {
        std::lock_guard lock(mutex_);
        launches_.emplace_back(program, parameters);
    }
    // The shell log gets a plain "launch" entry; the program and parameters go to launches_.
    log_.record("launch");
    // Forwards to real_ when one was given, otherwise answers with the preset result.
    return real_ ? real_->open(program, parameters) : result;
}

std::vector<std::pair<std::string, std::string>> RecordingLauncher::launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
}

} // namespace nolt::update::test
