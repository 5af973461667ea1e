#pragma once
// The engine supervisor's shared state. Each field has a lock of its own and no code holds two
// of them at once; the command counter is atomic, never reset, so command ids are unique for
// the life of the program. The `child` lock is also held while a command line is queued on the
// engine's input (write_to_engine): queueing never waits, and the process's own queue lock,
// taken inside, is never held while it calls out.

#include "process/child_process.h"
#include "sync/guarded.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace noltbox {

// The engine process now in charge, with the number of its start: a pump compares that
// number, not the process id (ids are reused), to tell its own engine from a newer one.
struct EngineSlot {
    std::shared_ptr<ChildProcess> process;
    std::uint64_t generation = 0;
};

struct EngineState {
    // Why the engine is not running, as a text that begins with an error code.
    Guarded<std::optional<std::string>> last_error;
    Guarded<std::optional<EngineSlot>> child;
    // The last "state" object the engine reported; kept across engine restarts.
    Guarded<std::optional<nlohmann::json>> last_state;
    std::atomic<std::uint64_t> next_id{0};
    std::atomic<std::uint64_t> next_generation{0};
};

// What the output pump asks of the application. Both only post to the UI thread; neither ever
// waits for it.
class PumpEffects {
  public:
    virtual ~PumpEffects() = default;
    virtual void emit_engine_event(nlohmann::json payload) = 0;
    virtual void show_main_window() = 0;
};

} // namespace noltbox
