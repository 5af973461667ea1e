/*
 * Handles one engine's event stream. Output pieces are gathered in a buffer, cut at newlines into
 * JSON values and handed on. On termination the pump marks itself ended, removes its own engine
 * from the shared slot and reports the end. The generation given at construction keeps a late
 * termination from touching a newer engine.
 */
#include "engine/output_pump.h"

#include "core/json/json_reader.h"
#include "core/json/json_record.h"
#include "engine/engine_message.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

namespace noltbox {

namespace {

std::optional<nlohmann::json> read_one_value(std::string_view text) {
    auto value = nolt::json::read_document<nlohmann::json>(
        text, [](nolt::json::JsonReader& reader) { return reader.read_value(); });
    if (!value)
        return std::nullopt;
    return std::move(*value);
}

} // namespace

std::string termination_text(std::optional<std::int32_t> exit_code) {
    return exit_code ? fmt::format("engine_terminated: exit code {}", *exit_code)
                     : std::string("engine_terminated: exit code none");
}

std::shared_ptr<ChildProcess> take_engine_of(EngineState& engine, std::uint64_t generation) {
    // With no match, or with an empty slot, the slot is left untouched and an empty pointer comes
    // back.
    return engine.child.with([generation](std::optional<EngineSlot>& slot) {
        std::shared_ptr<ChildProcess> taken;
        if (slot && slot->generation == generation) {
            taken = std::move(slot->process);
            slot.reset();
        }
        return taken;
    });
}

void OutputPump::on_event(const ProcessEvent& event) {
    switch (event.kind) {
    case ProcessEvent::Kind::stdout_line:
        on_output(event.text);
        return;
    case ProcessEvent::Kind::stderr_line: // the engine's log goes nowhere
    case ProcessEvent::Kind::error:
        return;
    case ProcessEvent::Kind::terminated:
        on_terminated(event.exit_code);
        return;
    }
}

void OutputPump::on_output(const std::string& bytes) {
    buffer_ += bytes;
    // A piece without its line end waits until the buffer reads as one whole value.
    if (!bytes.ends_with('\n') && !read_one_value(buffer_))
        return;
    const std::string taken = std::move(buffer_);
    buffer_.clear();
    std::string_view rest = taken;
    while (true) {
        const auto newline = rest.find('\n');
        // Lines that do not read as one value are dropped without a report. With the two pieces
        // '{"event":' and '"x"}', the first waits, and the second completes a value that is
        // handled without any newline.
        if (auto value = read_one_value(rest.substr(0, newline)))
            handle_engine_message(engine_, effects_, std::move(*value));
        if (newline == std::string_view::npos)
            break;
        rest.remove_prefix(newline + 1);
    }
}

void OutputPump::on_terminated(std::optional<std::int32_t> exit_code) {
    // The flag is set before the slot is examined. If the supervisor stores this engine only
    // afterwards, it sees the flag and takes the engine out itself.
    ended_.store(true);
    if (auto process = take_engine_of(engine_, generation_))
        process->release();
    std::string text = termination_text(exit_code);
    engine_.last_error.set(text);
    effects_.emit_engine_event(nlohmann::json{{"event", "terminated"}, {"error", std::move(text)}});
}

} // namespace noltbox
