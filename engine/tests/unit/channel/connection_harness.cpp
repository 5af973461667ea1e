#include "connection_harness.h"

#include "core/base64.h"
#include "host/connections/connection.h"
#include "host/connections/socket.h"
#include "host/lifecycle.h"
#include "proto/frame.h"
#include "state/trusted_clients.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

namespace nolt::test {

using namespace std::chrono_literals;

// ---- ThreadRecorder

ThreadStarter ThreadRecorder::starter() {
    return [self = shared_from_this()](std::string name, std::move_only_function<void()> body) {
        return self->start(std::move(name), std::move(body));
    };
}

std::expected<void, std::string> ThreadRecorder::start(std::string name,
                                                       std::move_only_function<void()> body) {
    {
        std::unique_lock lock(mutex_);
        names_.push_back(name);
        if (name.starts_with(fail_prefix_))
            return std::unexpected(std::string("Resource temporarily unavailable"));
        if (name.starts_with(hold_prefix_)) {
            holding_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        ++live_;
    }
    auto counted = [self = shared_from_this(), body = std::move(body)]() mutable {
        body();
        body = nullptr; // what the thread held goes before it counts as ended
        std::lock_guard guard(self->mutex_);
        --self->live_;
        self->changed_.notify_all();
    };
    auto started = start_detached_thread(std::move(name), std::move(counted));
    if (!started) {
        std::lock_guard guard(mutex_);
        --live_;
    }
    return started;
}

std::vector<std::string> ThreadRecorder::names() const {
    std::lock_guard guard(mutex_);
    return names_;
}

bool ThreadRecorder::wait_all_ended(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return live_ == 0; });
}

void ThreadRecorder::fail_prefix(std::string prefix) {
    std::lock_guard guard(mutex_);
    fail_prefix_ = std::move(prefix);
}

void ThreadRecorder::hold_prefix(std::string prefix) {
    std::lock_guard guard(mutex_);
    hold_prefix_ = std::move(prefix);
}

bool ThreadRecorder::wait_held(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return holding_; });
}

void ThreadRecorder::release() {
    std::lock_guard guard(mutex_);
    released_ = true;
    changed_.notify_all();
}

// ---- StderrCapture

StderrCapture::StderrCapture() {
    char pattern[] = "/tmp/nolt-stderr-XXXXXX";
    const int fd = ::mkstemp(pattern);
    path_ = pattern;
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

StderrCapture::~StderrCapture() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::filesystem::remove(path_);
}

std::string StderrCapture::text() const {
    std::ifstream in(path_);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// ---- TestHost

namespace {

bool thread_named(std::string_view name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        if (text == name)
            return true;
    }
    return false;
}

// The cursor follower is not joined: it ends at its next tick once the Host stops listening.
// Waiting for it keeps it from outliving the test (and the clock it sleeps on).
void wait_for_cursor_follower_end() {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (thread_named("nolt-cursor") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
}

} // namespace

TestHost::TestHost(std::function<void(HostConfig&)> adjust, Clock& clock)
    : threads_(std::make_shared<ThreadRecorder>()),
      services_(std::make_shared<ConnectionServices>(clock, crypto::system_random(),
                                                     threads_->starter())) {
    char pattern[] = "/tmp/nolt-channel-test-XXXXXX";
    root_ = ::mkdtemp(pattern);
    HostConfig config;
    config.state_dir = root_ / "state";
    config.file_secrets = true;
    config.port = 0;
    config.advertise = false;
    config.restore = false;
    config.name_override = "Test Box";
    if (adjust)
        adjust(config);

    HostWiring wiring = default_host_wiring();
    wiring.data_protection = &protection_;
    wiring.connection_handler = make_connection_handler(services_);
    auto host = create_host(config, std::move(wiring));
    if (!host) {
        ADD_FAILURE() << host.error();
        return;
    }
    host_ = std::move(*host);
    auto port = start_host(host_);
    if (!port) {
        ADD_FAILURE() << port.error();
        return;
    }
    port_ = *port;
}

TestHost::~TestHost() {
    stop();
    std::filesystem::remove_all(root_);
}

void TestHost::stop() {
    if (stopped_ || !host_)
        return;
    stopped_ = true;
    shutdown_host(*host_);
    if (host_->accept_loop)
        host_->accept_loop->stop();
    EXPECT_TRUE(threads_->wait_all_ended()) << "connection threads still running";
    EXPECT_TRUE(wait_until([](HostState& state) { return state.sessions.empty(); }));
    wait_for_cursor_follower_end();
    // The accept loop's handler holds the Host; let it go so the Host can be released.
    host_->accept_loop.reset();
    host_->connection_handler = nullptr;
}

bool TestHost::wait_until(const std::function<bool(HostState&)>& condition,
                          std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard guard(host_->mutex);
            if (condition(host_->state))
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

void TestHost::trust(const P256PrivateKey& key, const std::string& device_id) {
    std::lock_guard guard(host_->mutex);
    add_trusted_client(host_->state.trusted_clients, device_id, "Headset", key.public_key_der(),
                       system_clock());
}

bool TestHost::trusts(const P256PrivateKey& key) {
    std::lock_guard guard(host_->mutex);
    return is_trusted_client(host_->state.trusted_clients, key.public_key_der());
}

bool TestHost::wait_trusted(const P256PrivateKey& key) {
    const auto der = key.public_key_der();
    return wait_until(
        [&](HostState& state) { return is_trusted_client(state.trusted_clients, der); });
}

// ---- TestHeadset

TestHeadset::TestHeadset(std::string device_id, std::string name)
    : device_id_(std::move(device_id)), name_(std::move(name)),
      key_(std::move(*P256PrivateKey::generate())) {}

TestHeadset::~TestHeadset() = default;

void TestHeadset::use_key(const P256PrivateKey& key) {
    key_ = std::move(*P256PrivateKey::from_scalar(key.scalar()));
}

bool TestHeadset::connect(std::uint16_t port, const std::string& source) {
    sealing_.reset();
    opening_.reset();
    socket_ = net::Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!source.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        if (::bind(socket_.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return false;
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    return ::connect(socket_.fd(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
}

std::optional<crypto::Bytes> TestHeadset::read_body(std::chrono::milliseconds timeout) {
    SocketStream stream(socket_, system_clock());
    stream.set_deadline(system_clock().now() + timeout);
    auto body = proto::read_frame(stream, 1u << 30);
    if (!body)
        return std::nullopt;
    return std::move(*body);
}

std::optional<std::string> TestHeadset::handshake() {
    proto::ClientHandshake client(device_id_, name_, key_, crypto::system_random());
    const auto commitment = client.commitment();
    send_raw(proto::encode_frame(1, commitment));
    auto host_hello = read_body(5s);
    if (!host_hello || host_hello->empty() || (*host_hello)[0] != 2)
        return std::nullopt;
    if (!client.handle_host_hello(crypto::ByteView(*host_hello).subspan(1)))
        return std::nullopt;
    send_raw(proto::encode_frame(3, client.client_hello()));
    auto host_auth = read_body(5s);
    if (!host_auth || host_auth->empty() || (*host_auth)[0] != 4)
        return std::nullopt;
    auto signature = client.handle_host_auth(crypto::ByteView(*host_auth).subspan(1));
    if (!signature)
        return std::nullopt;
    send_raw(proto::encode_frame(5, *signature));
    const auto& established = *client.established();
    sealing_.emplace(established.keys.c2s);
    opening_.emplace(established.keys.s2c);
    return established.sas;
}

std::optional<nlohmann::json> TestHeadset::read_control(std::chrono::milliseconds timeout) {
    for (;;) {
        auto body = read_body(timeout);
        if (!body)
            return std::nullopt;
        auto record = opening_->open_record(*body);
        if (!record)
            return std::nullopt;
        if (record->type != proto::control_record_type)
            continue;
        return nlohmann::json::parse(record->payload);
    }
}

void TestHeadset::send_control(const nlohmann::json& message) {
    const std::string text = message.dump();
    send_raw(sealing_->seal_record(proto::control_record_type, crypto::as_bytes(text)));
}

void TestHeadset::send_raw(crypto::ByteView bytes) {
    [[maybe_unused]] auto written = write_all(socket_, bytes);
}

bool TestHeadset::wait_closed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return false;
        pollfd target{socket_.fd(), POLLIN, 0};
        if (::poll(&target, 1, static_cast<int>(left.count())) <= 0)
            continue;
        std::uint8_t buffer[4096];
        const ssize_t got = ::recv(socket_.fd(), buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno == ECONNRESET))
            return true;
    }
}

void TestHeadset::close() {
    socket_.close();
}

} // namespace nolt::test
