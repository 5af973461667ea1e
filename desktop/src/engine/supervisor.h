#pragma once
// Starts, stops and restarts the engine process. One lifecycle lock is held across each stop,
// start and stop-and-start, so a restart from the page and one from the update flow can never
// leave two engines running; the per-field locks of EngineState are never held while waiting
// or ending a process.

#include "engine/engine_state.h"
#include "process/child_process.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace noltbox {

struct SupervisorDeps {
    ProcessLauncher& launcher;
    PumpEffects& effects;
    // The engine program's path; the error text is the reason it cannot be found.
    std::function<std::expected<std::filesystem::path, std::string>()> locate_engine;
    // Waits on the calling thread (the pause between the quit line and ending the process).
    std::function<void(std::chrono::milliseconds)> wait;
};

// Hands a command line to the engine now in charge. The line is queued while the `child` lock
// is held, the lock with which stop_engine takes the engine out, so it lands before that
// engine's quit line; once stopping has begun it is refused with "engine_not_running". The
// queueing never blocks (the process's own I/O thread feeds the pipe), so the UI thread never
// waits for an engine that does not read. Otherwise the failed write's text.
std::expected<void, std::string> write_to_engine(EngineState& engine, std::string_view line);

inline constexpr std::string_view quit_line = "{\"cmd\":\"quit\"}\n";
inline constexpr std::chrono::milliseconds quit_grace{400};

class EngineSupervisor {
  public:
    EngineSupervisor(EngineState& engine, SupervisorDeps deps)
        : engine_(engine), deps_(std::move(deps)) {}

    // Clears the last error, starts a new engine with "--engine" and its output pump.
    // "engine_not_found: {}" or "engine_spawn_failed: {}" on failure.
    std::expected<void, std::string> start_engine();
    // Takes the engine out, writes the quit line, waits 400 ms and ends the process. Returns at
    // once when no engine runs.
    void stop_engine();
    // stop_engine, then start_engine.
    std::expected<void, std::string> engine_restart();
    // Stops the engine, runs `between` while it is stopped, and starts it again when `between`
    // returns true (an update installation that failed).
    std::expected<void, std::string> with_engine_stopped(const std::function<bool()>& between);

  private:
    std::expected<void, std::string> start_locked();
    void stop_locked();

    EngineState& engine_;
    SupervisorDeps deps_;
    std::mutex lifecycle_;
};

} // namespace noltbox
