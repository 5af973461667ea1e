#include "host/displays/cursor_follower.h"

#include "core/log.h"
#include "host/control/session_messages.h"
#include "host/displays/platform.h"
#include "platform/thread_name.h"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

namespace nolt {

namespace {

constexpr std::chrono::milliseconds tick_interval{50};

} // namespace

bool cursor_tick(HostState& state) {
    if (!state.listening)
        return false;
    // Nobody to tell: no lookup, and the display last announced stays remembered.
    if (!any_session_ready(state))
        return true;
    auto current = cursor_display(state.services);
    if (!current) {
        state.last_cursor_display.reset();
        return true;
    }
    if (current == state.last_cursor_display)
        return true;
    state.last_cursor_display = current;
    send_to_ready_sessions(state, {{"type", "CURSOR"}, {"displayId", *current}});
    return true;
}

void cursor_thread(std::weak_ptr<Host> weak_host, Clock& clock) {
    for (;;) {
        clock.sleep_for(tick_interval);
        auto host = weak_host.lock();
        if (!host)
            return;
        std::lock_guard guard(host->mutex);
        if (!cursor_tick(host->state))
            return;
    }
}

void start_cursor_follower(const std::shared_ptr<Host>& host) {
    try {
        std::thread([weak_host = std::weak_ptr<Host>(host)] {
            set_current_thread_name("nolt-cursor");
            cursor_thread(weak_host, system_clock());
        }).detach();
    } catch (const std::system_error& error) {
        log_debug("cursor follower not started: {}", error.what());
    }
}

} // namespace nolt
