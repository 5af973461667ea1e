#pragma once
// Standard output shared by the bridge's main thread and its notifier: whole lines under one
// process-wide lock, and a process exit that never runs static destructors under live threads.

#include <string_view>

namespace nolt {

// Writes `text` with one write under the standard-output lock; write errors (a closed pipe)
// are ignored.
void write_stdout(std::string_view text);

// Writes `text` to standard error with one write; errors are ignored.
void write_stderr(std::string_view text);

// Ends the process with `code` once standard output is flushed, holding its lock so no line
// is cut off; other threads may still run, so no static destructor or atexit handler runs.
[[noreturn]] void exit_process(int code);

// Writes `text` as the very last output and ends the process, without letting another
// thread write in between.
[[noreturn]] void write_stdout_and_exit(std::string_view text, int code);

// A vanished reader of our pipes must show up as a failed write, not kill the process.
void ignore_broken_pipes();

} // namespace nolt
