#pragma once
// What the shell offers the update flow. Everything here may be called from any thread; the
// calls that touch the UI only post to the UI thread and never wait for it.

#include "app/updates.h"
#include "commands/command_router.h"
#include "config/app_config.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace noltbox {

class ShellServices {
  public:
    virtual ~ShellServices() = default;

    virtual const ApplicationConfig& config() const = 0;
    // The tray's "update" item; its text may be set from any thread.
    virtual std::shared_ptr<TrayItemText> update_tray_item() = 0;
    // The page's command table: "update_state", "update_check" and "update_install" are
    // registered here (asynchronous ones with add_async, answered when their task ends).
    virtual CommandRouter& commands() = 0;
    // Runs `action` on the UI thread when the tray's "update" item is clicked.
    virtual void on_tray_update(std::function<void()> action) = 0;
    // Runs `start` at the end of setup (the update loop).
    virtual void on_setup_done(std::function<void()> start) = 0;

    virtual void post_to_ui(std::function<void()> task) = 0;
    // Sends an event ("update", "update-progress", "update-checked") to the page.
    virtual void emit(std::string event, nlohmann::json payload) = 0;
    virtual void show_main_window() = 0;
    virtual bool prefers_japanese() const = 0;

    // Stops the engine and runs `between` with it stopped; starts it again when `between`
    // returns true. No other stop or start runs meanwhile.
    virtual std::expected<void, std::string>
    with_engine_stopped(const std::function<bool()>& between) = 0;
    // Ends the program at once with `exit_code`, without the exit event (after an installer
    // has been started).
    [[noreturn]] virtual void exit_now(int exit_code) = 0;
};

} // namespace noltbox
