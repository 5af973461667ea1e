#pragma once
// One value the engine wrote: keeps the shell's view of the engine up to date (last state,
// last fatal error, the window raised for a new pairing request) and relays the value to the
// page as an "engine" event, except a "state" equal to the last one.

#include "engine/engine_state.h"

#include <nlohmann/json.hpp>

namespace noltbox {

void handle_engine_message(EngineState& engine, PumpEffects& effects, nlohmann::json value);

} // namespace noltbox
