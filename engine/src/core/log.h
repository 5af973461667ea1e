#pragma once
// The engine log: "[NOLT] {level} {message}" lines on standard error, one write per line.

#include <fmt/format.h>

#include <string>
#include <string_view>

namespace nolt {

enum class LogLevel { info, error, debug };

// Set once by the entry point, before any other thread exists.
void set_verbose_logging(bool verbose);
bool verbose_logging();

void log_message(LogLevel level, std::string_view message);

inline void log_info(std::string_view message) { log_message(LogLevel::info, message); }
inline void log_error(std::string_view message) { log_message(LogLevel::error, message); }

// Debug lines are neither formatted nor written without --verbose.
template <typename... Args> void log_debug(fmt::format_string<Args...> format, Args&&... args) {
    if (!verbose_logging()) return;
    log_message(LogLevel::debug, fmt::format(format, std::forward<Args>(args)...));
}

// Outside text (headset names, ids, paths) with control characters escaped, so that a value
// cannot start a forged log line.
std::string log_safe(std::string_view text);

} // namespace nolt
