/*
 * Keeps a sliding 60-second window of reload times and refuses a fourth reload within it.
 */
#include "app/page_reload_limit.h"

namespace noltbox {

bool PageReloadLimit::allow(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= window)
        recent_.pop_front();
    if (recent_.size() >= max_reloads)
        return false;
    recent_.push_back(now);
    return true;
}

} // namespace noltbox
