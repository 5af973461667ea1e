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
// A safety net only: the wait for a ready headset is woken by the session that becomes ready.
constexpr std::chrono::minutes idle_recheck_interval{10};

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

namespace {

enum class Tick { next, idle, end };

Tick tick_once(const std::weak_ptr<Host>& weak_host) {
    auto host = weak_host.lock();
    if (!host)
        return Tick::end;
    std::lock_guard guard(host->mutex);
    // Cleared before the sessions are looked at: a session that becomes ready after the
    // look raises it again, so the wait below cannot miss it.
    host->session_ready->clear();
    if (!cursor_tick(host->state))
        return Tick::end;
    if (any_session_ready(host->state) && cursor_followable(host->state.services))
        return Tick::next;
    return Tick::idle;
}

} // namespace

void cursor_thread(std::weak_ptr<Host> weak_host, Clock& clock) {
    std::shared_ptr<WakeSignal> session_ready;
    if (auto host = weak_host.lock())
        session_ready = host->session_ready;
    else
        return;
    for (;;) {
        clock.sleep_for(tick_interval);
        switch (tick_once(weak_host)) {
        case Tick::end:
            return;
        case Tick::next:
            break;
        case Tick::idle:
            // Ticks without a ready headset, or without a pointer to look at, would do nothing:
            // sleep until a headset becomes ready (or the Host stops or goes), holding only the
            // weak reference meanwhile.
            session_ready->wait_for(clock, idle_recheck_interval);
            break;
        }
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
