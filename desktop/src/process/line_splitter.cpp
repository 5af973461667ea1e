/*
 * Keeps a partial line across feed calls: each "\n" completes pending_ and hands it on, and finish
 * sends any unterminated tail.
 */
#include "process/line_splitter.h"

namespace noltbox {

void LineSplitter::feed(std::string_view bytes, const LineHandler& on_line) {
    while (!bytes.empty()) {
        const auto newline = bytes.find('\n');
        if (newline == std::string_view::npos) {
            pending_.append(bytes);
            return;
        }
        pending_.append(bytes.substr(0, newline + 1));
        on_line(std::move(pending_));
        // Cleared after the move, since a moved-from string's contents are unspecified.
        pending_.clear();
        bytes.remove_prefix(newline + 1);
    }
}

void LineSplitter::finish(const LineHandler& on_line) {
    if (pending_.empty())
        return;
    on_line(std::move(pending_));
    pending_.clear();
}

} // namespace noltbox
