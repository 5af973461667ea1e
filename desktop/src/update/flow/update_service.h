#pragma once
// The update flow of the desktop program: the background loop, the tray's "update" item, and
// the page commands "update_state", "update_check" and "update_install" with their events
// ("update", "update-checked", "update-progress").
//
// The program creates one UpdateService at start (its `Updates` state lives inside), stores the
// tray item in it during setup, starts the loop, and forwards the tray click and the three
// commands. Everything outside the flow comes in through UpdateDependencies.

#include "check/updater_settings.h"
#include "flow/shell_hooks.h"
#include "flow/task_set.h"
#include "flow/updates_state.h"
#include "platform/archive_extractor.h"
#include "platform/http_client.h"
#include "platform/installer_launcher.h"
#include "platform/private_folder.h"
#include "platform/update_clock.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace nolt::update {

struct UpdateDependencies {
    HttpClient& http;
    UpdateClock& clock;
    PrivateFolders& folders;
    ArchiveExtractor& extractor;
    InstallerLauncher& launcher;
    std::optional<std::string> systemroot; // where msiexec lives (SYSTEMROOT)
    ShellHooks hooks;
};

inline constexpr std::chrono::seconds first_check_delay{8};
inline constexpr std::chrono::seconds check_interval{21600};

class UpdateService {
  public:
    // The answer to a page command: its result value, or its error text.
    using Reply = std::function<void(std::expected<nlohmann::json, std::string>)>;

    UpdateService(UpdaterConfig config, ProgramInfo program, UpdateDependencies dependencies);
    // Asks the loop and every running task to stop, and waits for them.
    ~UpdateService();
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    Updates& updates() { return updates_; }

    // The tray item's text now (the language is asked at every call).
    std::string menu_label(const std::optional<std::string>& version) const;

    // Setup: starts the loop (first check after 8 s, then every 21600 s after the end of the
    // previous one) and returns at once.
    void spawn_update_loop();
    // The tray's "update" item: shows the window and starts the tray's check; returns at once.
    void on_tray_update();

    // "update_state": the pending update's UpdateInfo, or null. Runs on the caller's thread.
    nlohmann::json update_state() const;
    // "update_check" and "update_install": run as tasks; `reply` is called from the task's
    // thread when it ends. A successful installation ends the process and never replies.
    void update_check(Reply reply);
    void update_install(Reply reply);

    // The bodies of the tasks, on the calling thread.
    // The check and what it changes: tray text, pending update, "update" event. Its result is
    // the UpdateInfo of a found update or nullopt; the error is "update_unavailable: ..." or
    // "update_check_failed: ...".
    std::expected<std::optional<nlohmann::json>, std::string>
    check_for_update(std::stop_token stop);
    void tray_update_check(std::stop_token stop);
    // Errors: "update_in_progress", "no_update", "update_download_failed: ...",
    // "update_install_failed: ...". On success the process has been ended.
    std::expected<void, std::string> install_pending_update(std::stop_token stop);
    void update_loop(std::stop_token stop);

  private:
    UpdaterConfig config_;
    ProgramInfo program_;
    UpdateDependencies deps_;
    Updates updates_;
    TaskSet tasks_; // last: stopped and joined before the rest goes
};

} // namespace nolt::update
