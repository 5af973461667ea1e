#pragma once
// The responder on its own thread ("nolt-mdns"): UDP 5353 on IPv4 and IPv6, interfaces
// followed through netlink, timers from the responder's own schedule.

#include "net/mdns/service_records.h"

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <thread>

namespace nolt::mdns {

class RunningResponder {
  public:
    // Checks the names first, so a name DNS cannot carry fails here and nothing is sent;
    // then opens the sockets (one family may be missing) and starts the thread.
    static std::expected<std::unique_ptr<RunningResponder>, std::string>
    start(const ServiceDescription& description);

    RunningResponder(const RunningResponder&) = delete;
    RunningResponder& operator=(const RunningResponder&) = delete;
    ~RunningResponder();

    // Sends the goodbyes and waits, at most `bound`, until they have left the sockets.
    void stop(std::chrono::milliseconds bound = std::chrono::milliseconds(500));

    struct Shared;

  private:
    RunningResponder() = default;

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace nolt::mdns
