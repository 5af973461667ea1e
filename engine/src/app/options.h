#pragma once
// The command line of nolt-engine: which run mode, and the option values as given.
// Parsing never fails: a missing value leaves its option unset, a bad port gives the default.

#include "host/config.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolt {

enum class RunMode { none, engine, headless };

struct EngineOptions {
    bool help = false;
    RunMode mode = RunMode::none;
    bool verbose = false;
    std::optional<std::string> state_dir;
    bool file_secrets = false;
    std::uint16_t port = default_port;
    bool no_advertise = false;
    std::optional<std::string> name;
    bool no_restore = false;
    bool auto_approve = false;
    std::optional<std::string> test_displays;
    std::optional<std::string> virtual_displays;
    bool mirror = false;
};

// `args` is the whole command line, the program path first; it takes part in the matching.
EngineOptions parse_options(const std::vector<std::string>& args);

// An unsigned 16-bit decimal with an optional leading "+"; anything else gives 47800.
std::uint16_t parse_port(std::string_view text);

// Where the engine keeps its state when no --state-dir is given.
struct StateDirEnvironment {
    std::optional<std::string> appdata;
    std::optional<std::string> home;
};
StateDirEnvironment state_dir_environment();
std::filesystem::path default_state_dir(const StateDirEnvironment& env);

// The options record for the Host; `env` is consulted only without --state-dir.
HostConfig build_host_config(const EngineOptions& options, const StateDirEnvironment& env);

} // namespace nolt
