/*
 * Connects the check, download and install steps to the shell. Each entry point except
 * update_state starts a TaskSet task, and the tasks share the Updates state: the pending update,
 * the tray text and the installing flag. A check stores its result as the pending update. An
 * install takes the pending update, downloads and verifies it, then runs the installer with the
 * engine stopped and ends the process. If the download or verification fails, the update is put
 * back as pending.
 */
#include "flow/update_service.h"

#include "check/update_check.h"
#include "flow/payloads.h"
#include "install/download.h"
#include "install/install_step.h"

namespace nolt::update {

UpdateService::UpdateService(UpdaterConfig config, ProgramInfo program,
                             UpdateDependencies dependencies)
    : config_(std::move(config)), program_(std::move(program)), deps_(std::move(dependencies)) {}

UpdateService::~UpdateService() = default;

std::string UpdateService::menu_label(const std::optional<std::string>& version) const {
    // Without a prefers_japanese hook, the label is English.
    const bool japanese = deps_.hooks.prefers_japanese && deps_.hooks.prefers_japanese();
    return update_menu_label(version, japanese);
}

void UpdateService::spawn_update_loop() {
    // The task captures this; tasks_ is the last member, so its destructor stops and joins every
    // task while config_, deps_ and updates_ still exist.
    tasks_.spawn("nolt-update-loop", [this](std::stop_token stop) { update_loop(stop); });
}

void UpdateService::on_tray_update() {
    if (deps_.hooks.show_main_window)
        deps_.hooks.show_main_window();
    tasks_.spawn("nolt-update-tray", [this](std::stop_token stop) { tray_update_check(stop); });
}

nlohmann::json UpdateService::update_state() const {
    auto pending = updates_.pending();
    return pending ? update_info(*pending) : nlohmann::json(nullptr);
}

void UpdateService::update_check(Reply reply) {
    tasks_.spawn("nolt-update-chk", [this, reply = std::move(reply)](std::stop_token stop) {
        auto result = check_for_update(stop);
        // "No update" (nullopt) is answered as JSON null.
        if (!result)
            reply(std::unexpected(result.error()));
        else
            reply(result->value_or(nlohmann::json(nullptr)));
    });
}

void UpdateService::update_install(Reply reply) {
    tasks_.spawn("nolt-update-inst", [this, reply = std::move(reply)](std::stop_token stop) {
        auto result = install_pending_update(stop);
        if (!result)
            reply(std::unexpected(result.error()));
        // On success the process is gone; the call stays unanswered.
    });
}

std::expected<std::optional<nlohmann::json>, std::string>
UpdateService::check_for_update(std::stop_token stop) {
    auto settings = make_updater_settings(config_, program_);
    if (!settings)
        return std::unexpected("update_unavailable: " + settings.error());
    auto checked = run_update_check(*settings, deps_.http, stop);
    if (!checked)
        return std::unexpected("update_check_failed: " + checked.error());

    std::optional<nlohmann::json> info;
    std::optional<std::string> version;
    if (*checked) {
        info = update_info(**checked);
        version = (*checked)->version;
    }
    // The tray text and the pending update are set on every successful check. With no update
    // found, the label is the check label and set_pending receives nullopt.
    updates_.set_tray_text(menu_label(version));
    updates_.set_pending(std::move(*checked));
    if (info && deps_.hooks.emit_event)
        deps_.hooks.emit_event("update", *info);
    return info;
}

void UpdateService::tray_update_check(std::stop_token stop) {
    // When an update is already pending, the tray only announces it again, without asking the
    // network.
    if (auto pending = updates_.pending()) {
        if (deps_.hooks.emit_event)
            deps_.hooks.emit_event("update", update_info(*pending));
        return;
    }
    auto result = check_for_update(stop);
    // found is true only when the check succeeded and returned a release.
    const bool found = result && result->has_value();
    const std::optional<std::string> error =
        result ? std::nullopt : std::optional<std::string>(result.error());
    if (deps_.hooks.emit_event)
        deps_.hooks.emit_event("update-checked", update_checked(found, error));
}

std::expected<void, std::string> UpdateService::install_pending_update(std::stop_token stop) {
    // Each path that returns before the install succeeds calls end_installing, so a failure never
    // leaves the installing flag set.
    if (!updates_.begin_installing())
        return std::unexpected("update_in_progress");
    auto update = updates_.take_pending();
    if (!update) {
        updates_.end_installing();
        return std::unexpected("no_update");
    }

    auto on_progress = [this](const DownloadProgress& progress) {
        if (deps_.hooks.emit_event)
            deps_.hooks.emit_event("update-progress", update_progress(progress));
    };
    auto downloaded = download_update(*update, deps_.http, deps_.folders, on_progress, stop);
    std::expected<void, std::string> verified =
        downloaded ? verify_download(*update, *downloaded->file)
                   : std::expected<void, std::string>(std::unexpected(downloaded.error()));
    if (!verified) {
        updates_.end_installing();
        // A failed download or verification returns the update to pending, so a later
        // update_install can try again.
        updates_.set_pending(std::move(update));
        return std::unexpected("update_download_failed: " + verified.error());
    }

    // The install step runs with the engine stopped, in one step of the shell's, so a restart
    // from the page cannot start an engine between the stop and a failed install's new start.
    std::expected<void, std::string> outcome;
    // The step captures by reference; this holds because it runs synchronously, either inside
    // with_engine_stopped or directly below.
    const auto install_step = [&] {
        InstallPlatform platform{deps_.extractor, deps_.launcher, deps_.systemroot};
        if (auto installed = install_update(*update, *downloaded, platform); !installed) {
            // Drops the download's folder before the engine is started again.
            downloaded->folder.reset();
            updates_.end_installing();
            outcome = std::unexpected("update_install_failed: " + installed.error());
            // True asks with_engine_stopped to start the engine again.
            return true; // the engine starts again
        }
        // The installer runs: only now release the window and the tray, then end.
        if (deps_.hooks.prepare_exit)
            deps_.hooks.prepare_exit();
        if (deps_.hooks.exit_process)
            deps_.hooks.exit_process(0);
        // Reached only when exit_process is missing or returns. False leaves the engine stopped,
        // and outcome stays successful.
        return false;
    };
    // Without the hook, the step runs directly and no engine is stopped.
    if (deps_.hooks.with_engine_stopped)
        deps_.hooks.with_engine_stopped(install_step);
    else
        install_step();
    return outcome;
}

void UpdateService::update_loop(std::stop_token stop) {
    if (!deps_.clock.sleep_for(first_check_delay, stop))
        return;
    for (;;) {
        auto result = check_for_update(stop);
        // A check cut short by a stop request is neither logged nor repeated.
        if (stop.stop_requested())
            return;
        if (!result && deps_.hooks.write_error_line)
            deps_.hooks.write_error_line("[update] " + result.error());
        // The interval counts from the end of each check, so the next check starts 21600 s after
        // the previous one finished.
        if (!deps_.clock.sleep_for(check_interval, stop))
            return;
    }
}

} // namespace nolt::update
