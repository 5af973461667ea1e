#pragma once
// The engine's one shared server object. Lock rule: the Host lock (`mutex`) is the outermost
// lock; the subscriber lock is taken only to store or use the state-change sender, and never
// while the Host lock is held.

#include "core/channel.h"
#include "core/wake_signal.h"
#include "host/config.h"
#include "host/state.h"
#include "net/accept_loop.h"
#include "net/advertiser.h"
#include "net/socket.h"
#include "state/host_identity.h"
#include "video/encoders/video_encoder.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace nolt {

struct Host;

// A change signal for the bridge's notifier; it carries no data.
struct StateChange {};

// Takes over each accepted connection. The connection work registers sessions here.
using ConnectionHandler = std::function<void(const std::shared_ptr<Host>& host, net::Socket)>;

struct Host {
    Host(HostConfig config, HostIdentity identity, HostState state)
        : config(std::move(config)), identity(std::move(identity)), state(std::move(state)) {}
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    // Whoever sleeps on `session_ready` learns that the Host is gone.
    ~Host() { session_ready->raise(); }

    const HostConfig config;
    const HostIdentity identity;
    std::weak_ptr<Host> self_ref;

    std::mutex mutex; // the Host lock
    HostState state;  // only while `mutex` is held

    std::mutex subscriber_mutex;
    std::optional<Sender<StateChange>> subscriber; // only while `subscriber_mutex` is held

    // Wiring fixed at creation.
    std::shared_ptr<Advertiser> advertiser;
    ConnectionHandler connection_handler;
    // Makes the encoders of every stream; shared with the stream threads.
    SharedEncoderFactory encoder_factory;

    // Raised when a session becomes ready, when the Host stops listening and when it goes: the
    // cursor follower sleeps on it while no headset is ready instead of ticking for nobody.
    const std::shared_ptr<WakeSignal> session_ready = std::make_shared<WakeSignal>();

    // Set once by start_host; the accept thread holds a strong reference to the Host.
    std::unique_ptr<net::AcceptLoop> accept_loop;
};

} // namespace nolt
