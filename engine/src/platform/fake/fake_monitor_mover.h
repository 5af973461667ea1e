#pragma once
// Monitor moves for tests: records the staged positions and commits, applies committed moves
// to a fake desktop, and fails a chosen step.

#include "platform/fake/fake_display_configuration.h"
#include "platform/monitor_mover.h"

#include <optional>
#include <string>
#include <vector>

namespace nolt::fake {

class FakeMonitorMover final : public MonitorMover {
  public:
    explicit FakeMonitorMover(FakeDisplayConfiguration* desktop = nullptr) : desktop_(desktop) {}

    std::expected<void, std::int32_t> stage_position(const MonitorRecord& monitor,
                                                     DesktopPoint position) override;
    std::expected<void, std::int32_t> commit() override;

    struct Staged {
        std::string device_name;
        DesktopPoint position;
    };
    std::vector<Staged> staged;
    int commits = 0;
    std::optional<std::string> fail_stage_of; // device name whose staging fails with -1
    std::optional<std::int32_t> fail_commit;  // result code of a failing commit

  private:
    FakeDisplayConfiguration* desktop_;
};

} // namespace nolt::fake
