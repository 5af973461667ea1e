#pragma once
// A running Host on a loopback port and a headset written against the handshake's client side,
// for the connection tests. Connection threads are detached in the engine; the harness counts
// them so every test can wait until they have all ended.

#include "host/connections/client_session.h"
#include "host/connections/services.h"
#include "host/host.h"
#include "net/socket.h"
#include "platform/fake/data_protection_fake.h"
#include "proto/handshake_client.h"
#include "proto/record_cipher.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace nolt::test {

// Starts threads for real, remembers their names, counts the live ones, and lets a test make
// a start fail or hold a thread back before it runs.
class ThreadRecorder : public std::enable_shared_from_this<ThreadRecorder> {
  public:
    ThreadStarter starter();

    std::vector<std::string> names() const;
    // Waits until no started thread runs any more.
    bool wait_all_ended(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Starts of threads whose name begins with this prefix fail with "Resource temporarily
    // unavailable".
    void fail_prefix(std::string prefix);
    // Starts of threads with this prefix block in the starting thread until release().
    void hold_prefix(std::string prefix);
    bool wait_held(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void release();

  private:
    std::expected<void, std::string> start(std::string name, std::move_only_function<void()> body);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> names_;
    int live_ = 0;
    std::string fail_prefix_ = "\x01";
    std::string hold_prefix_ = "\x01";
    bool holding_ = false;
    bool released_ = false;
};

// Standard error redirected into a file while it lives; text() reads what was written.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string text() const;

  private:
    std::filesystem::path path_;
    int saved_ = -1;
};

class TestHost {
  public:
    // `adjust` may change the configuration before the Host is built; `clock` drives the
    // connection services (the handshake bounds).
    explicit TestHost(std::function<void(HostConfig&)> adjust = {}, Clock& clock = system_clock());
    ~TestHost();

    Host& host() { return *host_; }
    const std::shared_ptr<Host>& shared() { return host_; }
    std::uint16_t port() const { return port_; }
    ThreadRecorder& threads() { return *threads_; }
    ConnectionServices& services() { return *services_; }

    // Runs `read` under the Host lock.
    template <typename F> auto locked(F&& read) {
        std::lock_guard guard(host_->mutex);
        return read(host_->state);
    }
    // Polls (under the lock) until `condition` holds; false after the timeout.
    bool wait_until(const std::function<bool(HostState&)>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Stops serving, closes every session and waits for all connection threads.
    void stop();

    void trust(const P256PrivateKey& key, const std::string& device_id);
    bool trusts(const P256PrivateKey& key);
    // The trust is stored just after PAIR_RESULT is queued, so a headset may see the answer
    // first: wait for it.
    bool wait_trusted(const P256PrivateKey& key);

  private:
    std::filesystem::path root_;
    fake::FakeDataProtection protection_;
    std::shared_ptr<ThreadRecorder> threads_;
    std::shared_ptr<ConnectionServices> services_;
    std::shared_ptr<Host> host_;
    std::uint16_t port_ = 0;
    bool stopped_ = false;
};

// A headset connection driven by the test.
class TestHeadset {
  public:
    explicit TestHeadset(std::string device_id = "headset-1", std::string name = "Headset");
    ~TestHeadset();

    const P256PrivateKey& key() const { return key_; }
    void use_key(const P256PrivateKey& key);

    // Connects to 127.0.0.1 (from `source`, a loopback address, when given).
    bool connect(std::uint16_t port, const std::string& source = "");
    // The five handshake frames; returns the SAS, or nothing when the host broke off.
    std::optional<std::string> handshake();
    // The next control message, or nothing when the connection ended or nothing came in time.
    std::optional<nlohmann::json>
    read_control(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void send_control(const nlohmann::json& message);
    void send_raw(crypto::ByteView bytes);
    // True once the host has closed the connection (data arriving meanwhile is dropped).
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void close();
    int fd() const { return socket_.fd(); }

  private:
    std::optional<crypto::Bytes> read_body(std::chrono::milliseconds timeout);

    std::string device_id_;
    std::string name_;
    P256PrivateKey key_;
    net::Socket socket_;
    std::optional<proto::RecordCipher> sealing_;
    std::optional<proto::RecordCipher> opening_;
};

} // namespace nolt::test
