#pragma once
// What the update flow needs of the desktop program around it. The flow calls these from its
// own worker threads; none of them may wait for the UI thread (post to it instead), or the UI
// thread, which starts update tasks, and the tasks could wait on each other.

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace nolt::update {

// The tray menu's "update" item. Setting its text hands the change to the UI thread.
class TrayItem {
  public:
    virtual ~TrayItem() = default;
    virtual void set_text(const std::string& text) = 0;
};

struct ShellHooks {
    // A page event to every page of the application; failures are the program's to ignore.
    std::function<void(std::string_view event, const nlohmann::json& payload)> emit_event;
    // Show, unminimise and focus the window "main".
    std::function<void()> show_main_window;
    // Whether the user's first preferred language is Japanese; asked at every label.
    std::function<bool()> prefers_japanese;
    // Stops the engine (quit line, 400 ms, end of the process), runs `between` with it
    // stopped, and starts a new engine when `between` returns true (its failure is the
    // program's to record). No other start or stop of the engine runs in the meantime. Blocks
    // the calling worker thread.
    std::function<void(const std::function<bool()>& between)> with_engine_stopped;
    // The clean-up that precedes an exit (windows and tray released).
    std::function<void()> prepare_exit;
    // Ends the process with this exit code; does not return in the program.
    std::function<void(int code)> exit_process;
    // One line of the program's standard error (no line end in `line`).
    std::function<void(std::string_view line)> write_error_line;
};

} // namespace nolt::update
