#pragma once
// How often the page may be loaded again after its web process ended. A page that takes its
// web process down every time it loads would otherwise reload for ever; past the limit the
// window is left as it is.

#include <chrono>
#include <cstddef>
#include <deque>

namespace noltbox {

class PageReloadLimit {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t max_reloads = 3;
    static constexpr std::chrono::seconds window{60};

    // Whether a reload at `now` stays within the limit; an allowed reload is counted.
    bool allow(Clock::time_point now);

  private:
    std::deque<Clock::time_point> recent_; // the counted reloads within the window, oldest first
};

} // namespace noltbox
