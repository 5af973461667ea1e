#pragma once
// The accept thread "nolt-accept": hands every incoming connection to a handler, for ever.
// A failed accept is logged and retried after 200 ms. Only tests stop it.

#include "net/socket.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace nolt::net {

using ConnectionCallback = std::function<void(Socket)>;

class AcceptLoop {
  public:
    // Starts the thread; the error is the system's text when it cannot be started (the
    // listener is closed then).
    static std::expected<std::unique_ptr<AcceptLoop>, std::string>
    start(Socket listener, ConnectionCallback on_connection);
    // Only start() makes loops.
    class Token {
        explicit Token() = default;
        friend class AcceptLoop;
    };
    AcceptLoop(Token, Socket listener, Socket wake, ConnectionCallback on_connection);
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;
    ~AcceptLoop();

    // Ends the thread and closes the listener. The running engine never calls it.
    void stop();

  private:
    void run();
    bool wait_for_stop(int milliseconds);

    Socket listener_;
    Socket wake_; // an eventfd that stop() signals
    ConnectionCallback on_connection_;
    std::thread thread_;
};

} // namespace nolt::net
