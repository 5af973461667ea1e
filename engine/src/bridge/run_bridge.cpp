#include "bridge/run_bridge.h"

#include "app/standard_output.h"
#include "bridge/bridge_events.h"
#include "bridge/bridge_line.h"
#include "bridge/host_bridge_target.h"
#include "bridge/state_notifier.h"
#include "core/json/utf8.h"
#include "host/lifecycle.h"
#include "host/state_changes.h"

#include <iostream>
#include <string>

namespace nolt {

namespace {

// The next line without its line feed and one carriage return before it; none at the end
// of input, on a read error, or for a line that is not UTF-8 text.
std::optional<std::string> read_line(std::istream& input) {
    std::string line;
    if (!std::getline(input, line))
        return std::nullopt;
    if (line.ends_with('\r'))
        line.pop_back();
    if (!json::is_valid_utf8(line))
        return std::nullopt;
    return line;
}

} // namespace

void run_bridge(std::shared_ptr<Host> host, std::uint16_t port) {
    Receiver<StateChange> changes = subscribe_state_changes(*host);
    write_json_line(ready_event(host->identity.device_id, host->identity.host_name, port));
    emit_state(*host);
    start_state_notifier(host, std::move(changes));

    HostBridgeTarget target(*host);
    while (auto line = read_line(std::cin)) {
        if (is_blank_line(*line))
            continue;
        auto value = parse_json_line(*line);
        if (!value)
            continue;
        auto command = read_bridge_command(std::move(*value));
        if (!command)
            continue;
        CommandOutcome outcome = carry_out(target, *command);
        auto result = result_event(command->id, outcome.result);
        // After the answer to "quit" no other line may follow, not even the notifier's.
        if (outcome.quit)
            write_stdout_and_exit(json_line(result) + "\n", 0);
        write_json_line(result);
        emit_state(*host);
    }
    shutdown_host(*host);
    exit_process(0);
}

} // namespace nolt
