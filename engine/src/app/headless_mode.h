#pragma once
// Headless mode: serve headsets without the desktop program, optionally with displays made
// at start, for tests and demonstrations.

#include "app/options.h"
#include "core/source_type.h"
#include "host/host.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nolt {

// One step of the start-up display requests, in order.
struct HeadlessStep {
    enum class Kind { unknown_preset, create, mirror } kind = Kind::create;
    std::string piece; // the preset key as given
    SourceType source_type = SourceType::test;
};

// Which displays to ask for, given the displays that exist (the snapshot's "displays"):
// each preset named n times in an option ends with n displays of that size and type.
std::vector<HeadlessStep> plan_headless_displays(const EngineOptions& options,
                                                 const nlohmann::json& displays);

// Creates the requested displays, prints the port and sleeps for ever.
[[noreturn]] void run_headless(std::shared_ptr<Host> host, std::uint16_t port,
                               const EngineOptions& options);

} // namespace nolt
