/*
 * Starts, stops and restarts the engine under one lifecycle mutex, so these sequences never
 * interleave. Commands go straight to the current process through the child slot's own lock. Each
 * start gets a new generation and a pump bound to it. Stopping empties the slot first, then asks
 * the engine to quit, waits a grace period and ends it.
 */
#include "engine/supervisor.h"

#include "engine/output_pump.h"

namespace noltbox {

std::expected<void, std::string> write_to_engine(EngineState& engine, std::string_view line) {
    return engine.child.with(
        [line](std::optional<EngineSlot>& slot) -> std::expected<void, std::string> {
            if (!slot)
                return std::unexpected(std::string("engine_not_running"));
            return slot->process->write(line);
        });
}

std::expected<void, std::string> EngineSupervisor::start_engine() {
    std::lock_guard guard(lifecycle_);
    return start_locked();
}

void EngineSupervisor::stop_engine() {
    std::lock_guard guard(lifecycle_);
    stop_locked();
}

std::expected<void, std::string> EngineSupervisor::engine_restart() {
    std::lock_guard guard(lifecycle_);
    stop_locked();
    return start_locked();
}

std::expected<void, std::string>
EngineSupervisor::with_engine_stopped(const std::function<bool()>& between) {
    std::lock_guard guard(lifecycle_);
    stop_locked();
    // When the callback returns false, the engine stays stopped and the call still succeeds.
    if (!between())
        return {};
    return start_locked();
}

std::expected<void, std::string> EngineSupervisor::start_locked() {
    // The old error is cleared before anything can fail. Failures below are returned, not stored
    // in last_error.
    engine_.last_error.set(std::nullopt);
    auto program = deps_.locate_engine();
    if (!program)
        return std::unexpected("engine_not_found: " + program.error());

    const std::uint64_t generation = ++engine_.next_generation;
    auto pump = std::make_shared<OutputPump>(engine_, deps_.effects, generation);
    auto process =
        deps_.launcher.launch(LaunchRequest{*program, {"--engine"}},
                              [pump](const ProcessEvent& event) { pump->on_event(event); });
    if (!process)
        return std::unexpected("engine_spawn_failed: " + process.error());

    auto previous = engine_.child.exchange(EngineSlot{*process, generation});
    if (previous)
        previous->process->release(); // it sees the end of its input and quits by itself
    // An engine that ended before its handle was stored is taken out again here, since its
    // pump found nothing to take.
    if (pump->ended())
        if (auto ended = take_engine_of(engine_, generation))
            ended->release();
    return {};
}

void EngineSupervisor::stop_locked() {
    // Emptying the slot first makes write_to_engine answer engine_not_running during the shutdown.
    // It also leaves the pump's termination handler nothing to take.
    auto slot = engine_.child.exchange(std::nullopt);
    if (!slot)
        return;
    (void)slot->process->write(quit_line); // an engine that already ended is no error
    deps_.wait(quit_grace);
    slot->process->end();
    slot->process->release();
}

} // namespace noltbox
