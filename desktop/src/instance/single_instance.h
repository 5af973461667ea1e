#pragma once
// Only one instance runs per user: the first takes a lock file in the private runtime folder
// and listens on a Unix socket there (mode 0600); a later start hands its arguments and working
// folder over that socket and ends once the first has answered that it took them. The first
// instance accepts only peers of the same user. An instance that is quitting gives the socket
// up but keeps the lock until its process ends: a start in the meantime waits for the lock and
// then becomes the instance itself, so no start is handed to a program that is going away.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace noltbox {

struct InstanceHandover {
    std::vector<std::string> arguments;
    std::string working_folder;
};

// The hand-over message, one JSON line; decoding refuses anything else.
std::string encode_handover(const InstanceHandover& handover);
std::expected<InstanceHandover, std::string> decode_handover(std::string_view text);

class InstanceGuard {
  public:
    virtual ~InstanceGuard() = default;
    // Starts accepting later starts; `on_second` runs on the guard's thread for each and must
    // not wait for the thread that calls give_up.
    virtual void listen(std::function<void(InstanceHandover)> on_second) = 0;
    // Quitting begins: no later start is taken any more (one not yet answered is left to retry)
    // and the socket goes; the lock stays held until the guard or the process ends. Returns
    // once the guard's thread has stopped; calling it again does nothing.
    virtual void give_up() = 0;
};

struct HandedOver {}; // another instance runs and has taken our arguments

using InstanceOutcome = std::variant<std::unique_ptr<InstanceGuard>, HandedOver>;

// How long a start keeps trying to hand over, or waits for a quitting instance to end.
inline constexpr std::chrono::milliseconds handover_patience{30000};

// The guard when this is the first instance (at once, or once an instance that was quitting
// has ended), HandedOver when the running instance took the hand-over, or an error: the
// running program is still quitting after `patience` (it gave its socket up but holds the
// lock), another instance holds the lock but does not answer, or the folder is unusable.
std::expected<InstanceOutcome, std::string>
claim_single_instance(const std::filesystem::path& folder, const InstanceHandover& handover,
                      std::chrono::milliseconds patience = handover_patience);

} // namespace noltbox
