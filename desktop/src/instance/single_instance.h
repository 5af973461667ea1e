#pragma once
// Only one instance runs per user: the first takes a lock file in the private runtime folder
// and listens on a Unix socket there (mode 0600); a later start hands its arguments and working
// folder over that socket and ends. The first instance accepts only peers of the same user.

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
    // Starts accepting later starts; `on_second` runs on the guard's thread for each.
    virtual void listen(std::function<void(InstanceHandover)> on_second) = 0;
    virtual void stop() = 0;
};

struct HandedOver {}; // another instance runs and has taken our arguments

using InstanceOutcome = std::variant<std::unique_ptr<InstanceGuard>, HandedOver>;

// The guard when this is the first instance, HandedOver when another one took the hand-over,
// or an error (another instance holds the lock but does not answer, or the folder is unusable).
std::expected<InstanceOutcome, std::string>
claim_single_instance(const std::filesystem::path& folder, const InstanceHandover& handover);

} // namespace noltbox
