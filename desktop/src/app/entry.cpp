#include "app/entry.h"

#include "app/application.h"
#include "autostart/login_launch.h"
#include "config/app_config.h"
#include "config/icons.h"
#include "config/languages.h"
#include "config/page_address.h"
#include "config/page_files.h"
#include "config/version.h"
#include "engine/engine_locator.h"
#include "instance/runtime_folder.h"
#include "instance/single_instance.h"
#include "process/linux/process_launcher.h"
#include "ui/gtk/gtk_ui.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace noltbox {

namespace {

[[noreturn]] void end_process(int exit_code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(exit_code);
}

[[noreturn]] void fail_start(const std::string& reason, int exit_code) {
    std::fprintf(stderr, "noltbox: %s\n", reason.c_str());
    end_process(exit_code);
}

const char* environment(const char* name) {
    return std::getenv(name);
}

std::string working_folder() {
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    return error ? std::string() : folder.string();
}

AppEnvironment make_environment(const ApplicationConfig& config,
                                std::vector<std::string> arguments) {
    AppEnvironment env{std::move(arguments),
                       preferred_languages(environment),
                       {},
                       {},
                       std::unexpected(std::string("launch at login is not set up")),
                       {}};
    env.locate_engine = [&config]() -> std::expected<std::filesystem::path, std::string> {
        auto executable = own_executable_path();
        if (!executable)
            return std::unexpected(executable.error());
        return engine_beside(*executable, config.engine_program);
    };
    env.wait = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    auto program = own_executable_path();
    auto folder = autostart_folder(environment);
    if (!program)
        env.login = std::unexpected(program.error());
    else if (!folder)
        env.login = std::unexpected(folder.error());
    else
        env.login = LoginLaunch(*folder, std::string(config.product_name), *program, {"--hidden"});
    env.exit_process = [](int exit_code) { end_process(exit_code); };
    return env;
}

// The update flow plugs in here: it fills Updates, registers "update_state", "update_check"
// and "update_install" with ShellServices::commands(), the tray item's action with
// on_tray_update and its loop with on_setup_done.
void install_update_flow(ShellServices&) {}

} // namespace

void app_entry(int argc, char** argv) {
    // A dead engine must be an ordinary write error, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    const ApplicationConfig& config = application_config();
    if (auto version = parse_semantic_version(config.version); !version)
        fail_start("the creation of the application context failed: " + version.error(), 101);

    std::vector<std::string> arguments(argv, argv + argc);
    auto folder = private_runtime_folder(environment, config.identifier);
    if (!folder)
        fail_start("no private runtime folder: " + folder.error(), 1);
    auto instance = claim_single_instance(*folder, InstanceHandover{arguments, working_folder()});
    if (!instance)
        fail_start("single instance: " + instance.error(), 1);
    if (std::holds_alternative<HandedOver>(*instance))
        end_process(0); // the running instance shows its window
    auto& guard = std::get<std::unique_ptr<InstanceGuard>>(*instance);

    GtkUiOptions options{config.window,
                         std::string(config.page_scheme),
                         start_page_address(config),
                         preferred_languages(environment),
                         embedded_icon_png(),
                         *folder};
    auto ui = GtkUi::create(argc, argv, std::move(options));
    if (!ui)
        fail_start("failed to build app: " + ui.error(), 101);

    LinuxProcessLauncher launcher;
    Application app(config, **ui, launcher, embedded_page_files(),
                    make_environment(config, std::move(arguments)));
    install_update_flow(app);
    (*ui)->open_window(app.ui_handlers());
    guard->listen([&app](InstanceHandover) { app.on_second_instance(); });
    if (auto ready = app.setup(); !ready)
        fail_start("error while setting up the application: " + ready.error(), 101);

    const int exit_code = (*ui)->run();
    app.on_exit();
    guard->stop();
    launcher.join_all();
    end_process(exit_code);
}

} // namespace noltbox
