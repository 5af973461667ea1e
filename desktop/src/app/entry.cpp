#include "app/entry.h"

#include "app/application.h"
#include "app/quit_watchdog.h"
#include "autostart/login_launch.h"
#include "config/app_config.h"
#include "config/icons.h"
#include "config/languages.h"
#include "config/page_address.h"
#include "config/page_files.h"
#include "engine/engine_locator.h"
#include "instance/runtime_folder.h"
#include "instance/single_instance.h"
#include "process/linux/process_launcher.h"
#include "ui/gtk/gtk_ui.h"
#include "update/config/compiled_config.h"
#include "update/linux/linux_updater.h"
#include "update/version/semver.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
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
                       {},
                       {},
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
    env.write_log_line = [](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    };
    return env;
}

// The update flow's view of the tray's "update" item: the shell's item, which posts its text.
class UpdateTrayItem : public nolt::update::TrayItem {
  public:
    explicit UpdateTrayItem(std::shared_ptr<TrayItemText> item) : item_(std::move(item)) {}
    void set_text(const std::string& text) override { item_->set_text(text); }

  private:
    std::shared_ptr<TrayItemText> item_;
};

// Every hook runs on an update worker thread: the ones that touch the UI only post to it, and
// the engine's stop, install step and start hold the shell's lifecycle lock as one step, like
// the page's restart does.
nolt::update::ShellHooks update_hooks(ShellServices& shell, Ui& ui) {
    return nolt::update::ShellHooks{
        .emit_event =
            [&shell](std::string_view event, const nlohmann::json& payload) {
                shell.emit(std::string(event), payload);
            },
        .show_main_window = [&shell] { shell.show_main_window(); },
        .prefers_japanese = [&shell] { return shell.prefers_japanese(); },
        .with_engine_stopped =
            [&shell](const std::function<bool()>& between) {
                (void)shell.with_engine_stopped(between);
            },
        .prepare_exit = [&shell, &ui] { shell.post_to_ui([&ui] { ui.hide_window(); }); },
        .exit_process = [&shell](int code) { shell.exit_now(code); },
        .write_error_line =
            [](std::string_view line) {
                std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
            },
    };
}

// Plugs the update flow into the shell: its three page commands, the tray item's action and
// text, and the loop that starts with the end of setup. The returned updater must go before
// the shell does: destroying it stops and joins its tasks.
std::unique_ptr<nolt::update::LinuxUpdater>
install_update_flow(ShellServices& shell, Ui& ui, std::vector<std::string> arguments) {
    auto updater = std::make_unique<nolt::update::LinuxUpdater>(
        nolt::update::compiled_updater_config(),
        nolt::update::ProgramInfo{std::string(shell.config().product_name),
                                  std::string(shell.config().version), std::move(arguments)},
        update_hooks(shell, ui));
    auto& service = updater->service();
    shell.commands().add("update_state",
                         [&service](const CommandContext&, const nlohmann::json&) -> CommandResult {
                             return service.update_state();
                         });
    auto async =
        [&service](void (nolt::update::UpdateService::*start)(nolt::update::UpdateService::Reply)) {
            return [&service, start](const CommandContext&, const nlohmann::json&, ReplyFn reply) {
                // The reply posts the answer to the UI thread (Application::on_page_message).
                (service.*start)(std::move(reply));
            };
        };
    shell.commands().add_async("update_check", async(&nolt::update::UpdateService::update_check));
    shell.commands().add_async("update_install",
                               async(&nolt::update::UpdateService::update_install));
    shell.on_tray_update([&service] { service.on_tray_update(); });
    shell.on_setup_done([&shell, &service] {
        service.updates().store_tray_item(
            std::make_shared<UpdateTrayItem>(shell.update_tray_item()));
        service.spawn_update_loop();
    });
    return updater;
}

} // namespace

void app_entry(int argc, char** argv) {
    // A dead engine must be an ordinary write error, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    const ApplicationConfig& config = application_config();
    // The version is the updater's current version, so the updater's parser judges it.
    if (auto version = nolt::update::parse_version(config.version); !version)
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

    // Whatever step of a quit hangs, the program ends within the bound, so a start that waits
    // for it is not turned away.
    QuitWatchdog watchdog([](int exit_code) {
        // No stdio: the step that hangs may hold its lock.
        const std::string line = "noltbox: quitting did not end within " +
                                 std::to_string(quit_bound.count()) + " s; ending now\n";
        (void)!::write(STDERR_FILENO, line.data(), line.size());
        std::_Exit(exit_code);
    });
    LinuxProcessLauncher launcher;
    AppEnvironment environment = make_environment(config, arguments);
    environment.give_up_instance = [&guard] { guard->give_up(); };
    environment.bound_quit = [&watchdog](int exit_code) { watchdog.arm(exit_code); };
    Application app(config, **ui, launcher, embedded_page_files(), std::move(environment));
    auto updater = install_update_flow(app, **ui, arguments);
    (*ui)->open_window(app.ui_handlers());
    guard->listen([&app](InstanceHandover) { app.on_second_instance(); });
    if (auto ready = app.setup(); !ready)
        fail_start("error while setting up the application: " + ready.error(), 101);

    const int exit_code = (*ui)->run();
    watchdog.arm(exit_code); // armed already when the tray's "quit" ended the loop
    updater.reset();
    app.on_exit();
    launcher.join_all();
    end_process(exit_code);
}

} // namespace noltbox
