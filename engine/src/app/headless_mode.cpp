#include "app/headless_mode.h"

#include "app/standard_output.h"
#include "core/presets.h"
#include "host/displays/operations.h"
#include "host/snapshot.h"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <ranges>
#include <thread>

namespace nolt {

namespace {

// Pieces between commas; empty pieces are skipped, none is trimmed.
std::vector<std::string> split_pieces(const std::string& value) {
    std::vector<std::string> pieces;
    for (auto part : value | std::views::split(',')) {
        std::string piece(part.begin(), part.end());
        if (!piece.empty())
            pieces.push_back(std::move(piece));
    }
    return pieces;
}

std::int64_t count_existing(const nlohmann::json& displays, std::string_view source_type,
                            const DisplayPreset& preset) {
    std::int64_t count = 0;
    for (const auto& display : displays) {
        if (display.value("sourceType", "") == source_type &&
            display.value("width", std::int64_t{-1}) == preset.width &&
            display.value("height", std::int64_t{-1}) == preset.height)
            ++count;
    }
    return count;
}

void plan_option(const std::optional<std::string>& value, SourceType source_type,
                 const nlohmann::json& displays, std::vector<HeadlessStep>& steps) {
    if (!value)
        return;
    std::map<std::string, std::int64_t> wanted;
    for (auto& piece : split_pieces(*value)) {
        const DisplayPreset* preset = find_preset(piece);
        if (preset == nullptr) {
            steps.push_back({HeadlessStep::Kind::unknown_preset, std::move(piece), source_type});
            continue;
        }
        std::int64_t occurrence = ++wanted[piece];
        if (count_existing(displays, source_type_name(source_type), *preset) < occurrence)
            steps.push_back({HeadlessStep::Kind::create, std::move(piece), source_type});
    }
}

bool has_mirror(const nlohmann::json& displays) {
    return std::ranges::any_of(displays, [](const nlohmann::json& display) {
        return display.value("sourceType", "") == "existing";
    });
}

void carry_out(Host& host, const HeadlessStep& step) {
    switch (step.kind) {
    case HeadlessStep::Kind::unknown_preset:
        write_stderr(fmt::format("unknown preset {}\n", step.piece));
        return;
    case HeadlessStep::Kind::create:
        if (auto created = create_display(host, step.piece, step.source_type); !created) {
            write_stderr(fmt::format("failed to create {} display {}: {}\n",
                                     source_type_name(step.source_type), step.piece,
                                     error_text(created.error())));
        }
        return;
    case HeadlessStep::Kind::mirror:
        if (auto created = create_display(host, std::nullopt, SourceType::existing); !created) {
            write_stderr(
                fmt::format("failed to create mirror display: {}\n", error_text(created.error())));
        }
        return;
    }
}

} // namespace

std::vector<HeadlessStep> plan_headless_displays(const EngineOptions& options,
                                                 const nlohmann::json& displays) {
    std::vector<HeadlessStep> steps;
    plan_option(options.test_displays, SourceType::test, displays, steps);
    plan_option(options.virtual_displays, SourceType::virtual_display, displays, steps);
    if (options.mirror && !has_mirror(displays))
        steps.push_back({HeadlessStep::Kind::mirror, "", SourceType::existing});
    return steps;
}

void run_headless(std::shared_ptr<Host> host, std::uint16_t port, const EngineOptions& options) {
    nlohmann::json snapshot = state_snapshot(*host, "windows");
    for (const auto& step : plan_headless_displays(options, snapshot["displays"]))
        carry_out(*host, step);
    write_stdout(fmt::format("nolt-engine headless: port {}\n", port));
    // The accept thread serves headsets; this thread only keeps the process alive.
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

} // namespace nolt
