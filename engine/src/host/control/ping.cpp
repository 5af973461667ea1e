// PING and METRICS.
#include "core/log.h"
#include "host/connections/client_session.h"
#include "host/control/context.h"
#include "host/control/session_messages.h"
#include "platform/clock.h"

#include <chrono>

namespace nolt {

namespace {

// Microseconds since 1970; 0 when the clock is set before it.
std::int64_t unix_time_us() {
    const auto since_epoch = system_clock().wall_now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
    return us < 0 ? 0 : us;
}

} // namespace

ControlResult handle_ping(ControlContext& context) {
    const Control& control = context.control;
    send_reply(context.session, control.id,
               {{"type", "PONG"},
                {"t0", control.t0 ? nlohmann::json(*control.t0) : nlohmann::json(nullptr)},
                {"t1", unix_time_us()}});
    return {};
}

ControlResult handle_metrics(ControlContext& context) {
    log_debug("metrics from {}", log_safe(session_label(context.session)));
    return {};
}

} // namespace nolt
