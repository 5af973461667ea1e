#include "core/log.h"

#include <unistd.h>

#include <mutex>

namespace nolt {

namespace {
bool g_verbose = false;
std::mutex g_stderr_mutex;

std::string_view level_text(LogLevel level) {
    switch (level) {
    case LogLevel::info: return "info ";
    case LogLevel::error: return "error";
    case LogLevel::debug: return "debug";
    }
    return "info ";
}
} // namespace

void set_verbose_logging(bool verbose) { g_verbose = verbose; }
bool verbose_logging() { return g_verbose; }

void log_message(LogLevel level, std::string_view message) {
    std::string line = fmt::format("[NOLT] {} {}\n", level_text(level), message);
    std::lock_guard guard(g_stderr_mutex);
    // One write per line; a failing standard error is ignored.
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written <= 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

std::string log_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02x}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace nolt
