#pragma once
// The output pump of one engine process: cuts its standard output into JSON values for
// handle_engine_message, ignores its standard error, and on its end records and reports
// "engine_terminated: exit code {}". It runs on the process's I/O thread and never waits for
// the UI thread.

#include "engine/engine_state.h"
#include "process/child_process.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace noltbox {

class OutputPump {
  public:
    OutputPump(EngineState& engine, PumpEffects& effects, std::uint64_t generation)
        : engine_(engine), effects_(effects), generation_(generation) {}

    void on_event(const ProcessEvent& event);

    // True once the termination event has been handled.
    bool ended() const { return ended_.load(); }

  private:
    void on_output(const std::string& bytes);
    void on_terminated(std::optional<std::int32_t> exit_code);

    EngineState& engine_;
    PumpEffects& effects_;
    const std::uint64_t generation_;
    std::string buffer_;
    std::atomic<bool> ended_{false};
};

// "engine_terminated: exit code {}" with the signed code, or "none".
std::string termination_text(std::optional<std::int32_t> exit_code);

// Takes the engine of `generation` out of `child`, leaving a newer one in place.
std::shared_ptr<ChildProcess> take_engine_of(EngineState& engine, std::uint64_t generation);

} // namespace noltbox
