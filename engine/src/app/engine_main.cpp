#include "app/engine_main.h"

#include "app/headless_mode.h"
#include "app/options.h"
#include "app/standard_output.h"
#include "app/usage_text.h"
#include "bridge/bridge_events.h"
#include "bridge/run_bridge.h"
#include "core/log.h"
#include "host/lifecycle.h"
#include "platform/encoder_transform.h"
#include "platform/linux/x11/capture/x11_screen_capture.h"
#include "platform/os_facts.h"
#include "video/encoders/selection_transform.h"

#include <string>

namespace nolt {

namespace {

[[noreturn]] void exit_with_usage(int code) {
    write_stdout(std::string(usage_text()) + "\n");
    exit_process(code);
}

std::expected<std::pair<std::shared_ptr<Host>, std::uint16_t>, std::string>
start(const HostConfig& config) {
    auto host = create_host(config);
    if (!host)
        return std::unexpected(host.error());
    auto port = start_host(*host);
    if (!port)
        return std::unexpected(port.error());
    return std::pair{std::move(*host), *port};
}

} // namespace

std::vector<std::string> collect_args(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void engine_main(const std::vector<std::string>& args) {
    // A desktop program that went away must show up as a failed write, not end the engine.
    ignore_broken_pipes();
    EngineOptions options = parse_options(args);
    if (options.help)
        exit_with_usage(0);
    if (options.mode == RunMode::none)
        exit_with_usage(2);
    set_verbose_logging(options.verbose);
    // The codec list is worked out on first need; it must ask the real encoders.
    set_encoder_probe(std::make_shared<TransformEncoderProbe>(system_encoder_transforms()));
    // Likewise whether mirrors and virtual displays can be captured.
    set_capture_probe(new_x11_capture_probe());
    platform_init();

    HostConfig config = build_host_config(options, state_dir_environment());
    auto started = start(config);
    if (!started) {
        if (options.mode == RunMode::engine) {
            emit_fatal(started.error());
        } else {
            write_stderr(started.error() + "\n");
        }
        exit_process(1);
    }
    auto [host, port] = std::move(*started);
    if (options.mode == RunMode::engine)
        run_bridge(std::move(host), port);
    run_headless(std::move(host), port, options);
}

} // namespace nolt
