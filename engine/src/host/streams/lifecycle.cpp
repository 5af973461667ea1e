/*
 * Turns a stream thread's start and stop reports into Host changes. Each callback made here holds
 * only a weak Host reference and a few ids. When it fires, the matching on_stream_* function locks
 * the Host, checks that the stream and its owner still exist, and updates the table through
 * close_stream. It then sends the owner a reply, an error or STREAM_CLOSED, and broadcasts the
 * display list. notify_state_changed runs after the Host lock is released, and the early returns
 * skip it.
 */
#include "host/streams/lifecycle.h"

#include "core/control.h"
#include "core/log.h"
#include "host/control/session_messages.h"
#include "host/displays/manager.h"
#include "host/state_changes.h"
#include "host/streams/table.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace nolt {

namespace {

// The size sent is the encode size, the display's size reduced by the handle's scale, not the
// display's full size.
nlohmann::json stream_opened_message(std::uint32_t stream_id, const StreamHandle& handle) {
    const PixelSize encode_size{
        static_cast<std::int64_t>(scaled_size(handle.width, handle.scale)),
        static_cast<std::int64_t>(scaled_size(handle.height, handle.scale)),
    };
    return {
        {"type", "STREAM_OPENED"},
        {"streamId", stream_id},
        {"displayId", handle.display_id},
        {"codec", codec_name(handle.codec)},
        {"pixelSize", pixel_size_to_json(encode_size)},
        {"fps", handle.max_fps},
        {"bitrateKbps", handle.bitrate_kbps},
    };
}

} // namespace

void on_stream_started(const std::weak_ptr<Host>& weak_host, std::optional<std::int64_t> request_id,
                       std::uint64_t connection_number, std::uint32_t stream_id,
                       const std::expected<void, HostError>& outcome) {
    auto host = weak_host.lock();
    if (!host)
        return;
    {
        std::lock_guard guard(host->mutex);
        HostState& state = host->state;
        auto stream = state.streams.find(stream_id);
        if (stream == state.streams.end())
            return; // closed or superseded meanwhile
        // The owning connection may have gone while the stream started. The stream is then closed
        // without STREAM_CLOSED, since no session is found to hear it, and notify_state_changed is
        // skipped.
        auto owner = find_session(state, connection_number);
        if (!owner) {
            close_stream(state, stream_id, "", false);
            return;
        }
        ClientSession& session = *owner;
        if (outcome) {
            send_reply(session, request_id, stream_opened_message(stream_id, stream->second));
            broadcast_displays(state);
        } else {
            log_error(fmt::format("stream {} failed to start: {}", stream_id,
                                  log_safe(outcome.error().message)));
            // The stream is closed before the error is sent. close_stream's notify is false, so
            // the headset gets only the ERROR for its request, not a STREAM_CLOSED as well.
            close_stream(state, stream_id, "", false);
            send_error(session, request_id, outcome.error());
        }
    }
    notify_state_changed(*host);
}

void on_stream_stopped(const std::weak_ptr<Host>& weak_host, std::uint32_t stream_id,
                       const std::string& reason) {
    auto host = weak_host.lock();
    if (!host)
        return;
    // Logged before the lock is taken, so the line is written even when the stream is already gone
    // and close_stream does nothing.
    log_error(fmt::format("stream {} stopped: {}", stream_id, log_safe(reason)));
    {
        std::lock_guard guard(host->mutex);
        close_stream(host->state, stream_id, reason, true);
        broadcast_displays(host->state);
    }
    notify_state_changed(*host);
}

StreamStartedCallback make_stream_started_callback(std::weak_ptr<Host> host,
                                                   std::optional<std::int64_t> request_id,
                                                   std::uint64_t connection_number,
                                                   std::uint32_t stream_id) {
    // The lambda copies the request id and connection number, so the later reply can be routed to
    // the right session and request when the stream thread reports.
    return [host = std::move(host), request_id, connection_number,
            stream_id](std::expected<void, HostError> outcome) {
        on_stream_started(host, request_id, connection_number, stream_id, outcome);
    };
}

StreamStoppedCallback make_stream_stopped_callback(std::weak_ptr<Host> host,
                                                   std::uint32_t stream_id) {
    return [host = std::move(host), stream_id](std::string reason) {
        on_stream_stopped(host, stream_id, reason);
    };
}

} // namespace nolt
