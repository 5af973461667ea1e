/*
 * Test doubles for the shell. FakeLauncher hands out FakeProcess objects that share a
 * FakeProcessLog with the launcher's list, so a test can inspect a process's input and actions
 * after the shell has dropped it. The stored event sink lets a test feed lines and termination
 * back through the out, err and ended helpers. FakeUi queues posted tasks under its mutex and
 * records window calls as strings.
 */
#pragma once
// Fakes for the shell's unit tests: a UI that records what it is asked to do and runs posted
// tasks when the test drains them, and a launcher whose processes record their input.

#include "engine/engine_state.h"
#include "process/child_process.h"
#include "ui/ui.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace noltbox::testing {

class FakeUi : public Ui {
  public:
    void post(std::function<void()> task) override {
        std::lock_guard guard(mutex);
        tasks.push_back(std::move(task));
    }
    // Runs the posted tasks in order, including those they post.
    void drain() {
        while (true) {
            std::function<void()> task;
            {
                std::lock_guard guard(mutex);
                if (tasks.empty())
                    return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }
    bool show_window() override { return record("show"); }
    bool hide_window() override { return record("hide"); }
    bool unminimize_window() override { return record("unminimize"); }
    bool focus_window() override { return record("focus"); }
    std::expected<void, std::string> create_tray(const TrayDescription& description) override {
        // When tray_error is set, tray stays empty and the error is returned.
        if (tray_error)
            return std::unexpected(*tray_error);
        tray = description;
        return {};
    }
    void set_tray_item_label(std::string_view id, std::string_view label) override {
        calls.push_back("label " + std::string(id) + " " + std::string(label));
    }
    void deliver_to_page(std::string_view message) override { delivered.emplace_back(message); }
    void quit(int exit_code) override { calls.push_back("quit " + std::to_string(exit_code)); }

    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    std::vector<std::string> calls;
    std::vector<std::string> delivered;
    std::optional<TrayDescription> tray;
    std::optional<std::string> tray_error;

  private:
    bool record(std::string call) {
        calls.push_back(std::move(call));
        return true;
    }
};

// A started fake process: what was written to it and what was done to it.
struct FakeProcessLog {
    std::mutex mutex;
    std::string input;
    std::vector<std::string> actions; // "end", "release"
    // While set, every write fails with the broken-pipe text and nothing is appended.
    bool input_broken = false;
    // Set by release, after which writes fail just as with a broken input.
    bool released = false;
    // The sink the launcher was given, kept so a test can send events as the process would.
    ProcessEventSink sink;

    std::vector<std::string> actions_copy() {
        std::lock_guard guard(mutex);
        return actions;
    }
};

class FakeProcess : public ChildProcess {
  public:
    explicit FakeProcess(std::shared_ptr<FakeProcessLog> log) : log_(std::move(log)) {}
    std::expected<void, std::string> write(std::string_view bytes) override {
        // A racing thread gets its chance between a caller's decision to write and the write.
        std::this_thread::yield();
        std::lock_guard guard(log_->mutex);
        if (log_->input_broken || log_->released)
            return std::unexpected(std::string("Broken pipe (os error 32)"));
        log_->input.append(bytes);
        return {};
    }
    void end() override {
        std::lock_guard guard(log_->mutex);
        log_->actions.push_back("end");
    }
    void release() override {
        std::lock_guard guard(log_->mutex);
        log_->released = true;
        log_->actions.push_back("release");
    }

  private:
    std::shared_ptr<FakeProcessLog> log_;
};

class FakeLauncher : public ProcessLauncher {
  public:
    std::expected<std::shared_ptr<ChildProcess>, std::string>
    launch(const LaunchRequest& request, ProcessEventSink sink) override {
        requests.push_back(request);
        // A spawn failure is still recorded in requests but creates no process log.
        if (spawn_error)
            return std::unexpected(*spawn_error);
        auto log = std::make_shared<FakeProcessLog>();
        log->sink = std::move(sink);
        // Runs before the log joins processes and before the process is returned, so a test can
        // prepare the log or fire events during launch.
        if (on_launch)
            on_launch(*log);
        processes.push_back(log);
        return std::make_shared<FakeProcess>(log);
    }

    std::vector<LaunchRequest> requests;
    std::vector<std::shared_ptr<FakeProcessLog>> processes;
    std::optional<std::string> spawn_error;
    std::function<void(FakeProcessLog&)> on_launch; // runs before launch returns
};

class RecordingEffects : public PumpEffects {
  public:
    void emit_engine_event(nlohmann::json payload) override {
        events.push_back(std::move(payload));
    }
    void show_main_window() override { ++raised; }
    std::vector<nlohmann::json> events;
    // Counts how many times the main window was asked to show.
    int raised = 0;
};

inline ProcessEvent out(std::string text) {
    return ProcessEvent{ProcessEvent::Kind::stdout_line, std::move(text), std::nullopt};
}
inline ProcessEvent err(std::string text) {
    return ProcessEvent{ProcessEvent::Kind::stderr_line, std::move(text), std::nullopt};
}
inline ProcessEvent ended(std::optional<std::int32_t> code) {
    return ProcessEvent{ProcessEvent::Kind::terminated, {}, code};
}

} // namespace noltbox::testing
