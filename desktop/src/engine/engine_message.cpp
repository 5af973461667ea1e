/*
 * Dispatches one parsed engine value by its "event" string. "state" values are compared with the
 * stored state and dropped when unchanged, and "fatal" values record their error text. Everything
 * else, including values without a usable "event", is passed to the page. The stored state sits
 * behind its own lock, so the comparison and the replacement happen as one step.
 */
#include "engine/engine_message.h"

#include "engine/json_equal.h"

#include <optional>
#include <string>

namespace noltbox {

namespace {

std::optional<std::string> kind_of(const nlohmann::json& value) {
    if (!value.is_object())
        return std::nullopt;
    auto event = value.find("event");
    if (event == value.end() || !event->is_string())
        return std::nullopt;
    return event->get<std::string>();
}

bool has_pending_pairing(const std::optional<nlohmann::json>& state) {
    if (!state || !state->is_object())
        return false;
    auto pending = state->find("pendingPairing");
    return pending != state->end() && !pending->is_null();
}

// Stores a new state; false when it equals the stored one (the line is then not passed on).
// `raise` tells whether a pairing request has newly appeared.
bool store_state(EngineState& engine, std::optional<nlohmann::json> state, bool& raise) {
    return engine.last_state.with([&](std::optional<nlohmann::json>& stored) {
        const bool equal =
            stored.has_value() == state.has_value() && (!stored || json_equal(*stored, *state));
        if (equal)
            return false;
        // The window is raised only when the state changes from no pending pairing (absent or
        // null) to one. A repeated state with the same request does not raise it again.
        raise = !has_pending_pairing(stored) && has_pending_pairing(state);
        stored = std::move(state);
        return true;
    });
}

} // namespace

void handle_engine_message(EngineState& engine, PumpEffects& effects, nlohmann::json value) {
    const auto kind = kind_of(value);
    if (kind == "state") {
        std::optional<nlohmann::json> state;
        // A "state" event without a "state" member sets the stored state to empty. That counts as
        // a change whenever an object was stored before.
        if (auto member = value.find("state"); member != value.end())
            state = *member;
        bool raise = false;
        if (!store_state(engine, std::move(state), raise))
            return;
        if (raise)
            effects.show_main_window();
    } else if (kind == "fatal") {
        auto error = value.find("error");
        engine.last_error.set(error != value.end() && error->is_string() ? error->get<std::string>()
                                                                         : std::string("unknown"));
    }
    effects.emit_engine_event(std::move(value));
}

} // namespace noltbox
