#include "app/options.h"

#include <algorithm>
#include <cstdlib>

namespace nolt {

namespace {

bool has_flag(const std::vector<std::string>& args, std::string_view flag) {
    return std::ranges::find(args, flag) != args.end();
}

// The argument right after the first occurrence of `option`, whatever it is.
std::optional<std::string> value_of(const std::vector<std::string>& args, std::string_view option) {
    auto found = std::ranges::find(args, option);
    if (found == args.end() || std::next(found) == args.end())
        return std::nullopt;
    return *std::next(found);
}

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

} // namespace

std::uint16_t parse_port(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return default_port;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return default_port;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535)
            return default_port;
    }
    return static_cast<std::uint16_t>(value);
}

EngineOptions parse_options(const std::vector<std::string>& args) {
    EngineOptions options;
    options.help = has_flag(args, "--help") || has_flag(args, "-h");
    if (has_flag(args, "--engine")) {
        options.mode = RunMode::engine;
    } else if (has_flag(args, "--headless")) {
        options.mode = RunMode::headless;
    }
    options.verbose = has_flag(args, "--verbose");
    options.state_dir = value_of(args, "--state-dir");
    options.file_secrets = has_flag(args, "--file-secrets");
    if (auto port = value_of(args, "--port"))
        options.port = parse_port(*port);
    options.no_advertise = has_flag(args, "--no-advertise");
    options.name = value_of(args, "--name");
    options.no_restore = has_flag(args, "--no-restore");
    options.auto_approve = has_flag(args, "--auto-approve");
    options.test_displays = value_of(args, "--test-displays");
    options.virtual_displays = value_of(args, "--virtual-displays");
    options.mirror = has_flag(args, "--mirror");
    return options;
}

StateDirEnvironment state_dir_environment() {
    return {environment_value("APPDATA"), environment_value("HOME")};
}

std::filesystem::path default_state_dir(const StateDirEnvironment& env) {
    if (env.appdata)
        return std::filesystem::path(*env.appdata) / "Noltbox";
    if (env.home)
        return std::filesystem::path(*env.home) / ".nolt-engine";
    return std::filesystem::path(".") / ".nolt-engine";
}

HostConfig build_host_config(const EngineOptions& options, const StateDirEnvironment& env) {
    const bool headless = options.mode == RunMode::headless;
    HostConfig config;
    if (options.state_dir) {
        config.state_dir = *options.state_dir;
    } else if (headless) {
        // Headless runs keep their own identity and trust list beside the desktop one's.
        config.state_dir = default_state_dir(env).parent_path() / "Noltbox-headless";
    } else {
        config.state_dir = default_state_dir(env);
    }
    config.file_secrets = options.file_secrets || headless;
    config.port = options.port;
    config.advertise = !options.no_advertise;
    config.name_override = options.name;
    config.restore = !options.no_restore;
    // Only an unattended test server may pair without asking the user.
    config.auto_approve = headless && options.auto_approve;
    return config;
}

} // namespace nolt
