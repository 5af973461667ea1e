#pragma once
// The application: one Engine for the life of the program, the page's
// commands, the setup step (tray, hidden start, engine start, update loop), the tray and window
// handlers, the answer to a second start, page serving and the page bridge. Built against the
// thin UI interface, so all of it runs in unit tests with a fake UI.

#include "app/page_reload_limit.h"
#include "app/shell_services.h"
#include "app/updates.h"
#include "autostart/login_launch.h"
#include "commands/builtin_commands.h"
#include "commands/command_router.h"
#include "commands/event_hub.h"
#include "config/app_config.h"
#include "config/page_files.h"
#include "engine/engine_state.h"
#include "engine/supervisor.h"
#include "process/child_process.h"
#include "sync/serial_worker.h"
#include "ui/ui.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace noltbox {

struct AppEnvironment {
    std::vector<std::string> arguments; // the process's own, the program path first
    std::vector<std::string> languages; // the user's preferred languages, in order
    std::function<std::expected<std::filesystem::path, std::string>()> locate_engine;
    std::function<void(std::chrono::milliseconds)> wait;
    std::expected<LoginLaunch, std::string> login;
    std::function<void(int)> exit_process;                // ends the process at once
    std::function<void(std::string_view)> write_log_line; // one line of the program's log
    // Quitting begins: a later start no longer comes to this program but waits for it to end
    // and then runs by itself.
    std::function<void()> give_up_instance;
    // Quitting begins: from now on the process ends with `exit_code` within a few seconds,
    // even when a step of the quit hangs.
    std::function<void(int exit_code)> bound_quit;
};

class Application : public ShellServices, private PumpEffects {
  public:
    Application(const ApplicationConfig& config, Ui& ui, ProcessLauncher& launcher,
                PageFileTable page, AppEnvironment environment);

    UiHandlers ui_handlers();

    // Runs once the window exists: tray, hidden start, engine start, update loop. An error
    // (the tray cannot be made) is fatal to the start.
    std::expected<void, std::string> setup();
    // The event loop has ended, whatever asked for it: no further page restart, the instance
    // given up, the engine stopped.
    void on_exit();
    // Another start of the program handed over its arguments (any thread).
    void on_second_instance();

    void on_tray_menu_event(std::string_view item_id);
    // No tray shows the icon, so its "open" cannot be reached: the window is shown instead, even
    // after a hidden start (the program stays reachable; closing the window still hides it).
    void on_tray_unavailable();
    bool on_close_requested();
    PageResponse serve_page(std::string_view address) const;
    bool allow_navigation(std::string_view address) const;
    void on_page_message(const PageMessage& message);
    // The web view's page process ended: the page's subscriptions go with it, and the page
    // comes back by loading it again (it reads all its state anew), unless it has done so too
    // often lately. True: load it again.
    bool on_page_process_ended(std::string_view reason);
    // A new document replaced the page: what the earlier one subscribed goes with it.
    void on_page_replaced();

    EngineState& engine() { return engine_; }
    EngineSupervisor& supervisor() { return supervisor_; }

    // ShellServices
    const ApplicationConfig& config() const override { return config_; }
    std::shared_ptr<TrayItemText> update_tray_item() override;
    CommandRouter& commands() override { return router_; }
    void on_tray_update(std::function<void()> action) override;
    void on_setup_done(std::function<void()> start) override;
    void post_to_ui(std::function<void()> task) override;
    void emit(std::string event, nlohmann::json payload) override;
    void show_main_window() override;
    bool prefers_japanese() const override;
    std::expected<void, std::string>
    with_engine_stopped(const std::function<bool()>& between) override;
    [[noreturn]] void exit_now(int exit_code) override;

  private:
    // PumpEffects: both only post.
    void emit_engine_event(nlohmann::json payload) override;
    void show_main_window_now();
    void give_up_instance();
    // The quit's first steps: bounded from here on, and the instance given up.
    void begin_quit(int exit_code);

    const ApplicationConfig& config_;
    Ui& ui_;
    AppEnvironment environment_;
    EngineState engine_;
    EngineSupervisor supervisor_;
    // The page's commands that wait on the engine's lifecycle run here, never on the UI thread.
    SerialWorker lifecycle_tasks_{"nolt-lifecycle"};
    PageFiles page_files_;
    EventHub events_;
    CommandRouter router_;
    BuiltinDeps builtins_;
    std::function<void()> tray_update_action_;
    std::function<void()> setup_done_;
    PageReloadLimit page_reloads_;
};

} // namespace noltbox
