/*
 * Carries out a headset's stream requests against the Host state, picking one of four handlers by
 * the request's type string. Opening a stream checks the display, codec, source and pixel budget
 * in turn, and closes any stream already showing that display. It then spawns a stream thread with
 * a frame sink and two lifecycle callbacks, and records the handle and owner. The OPEN_STREAM
 * reply comes later from the started callback; CLOSE_STREAM and SET_STREAM_PARAMS reply OK here.
 * StreamEnvironment supplies codecs, capture support, sources and the clock.
 */
#include "host/streams/requests.h"

#include "host/control/session_messages.h"
#include "host/displays/manager.h"
#include "host/streams/frame_sink.h"
#include "host/streams/lifecycle.h"
#include "host/streams/settings.h"
#include "host/streams/sources.h"
#include "host/streams/table.h"
#include "platform/os_facts.h"
#include "video/encoders/selection_transform.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace nolt {

namespace {

constexpr double min_scale = 0.25;
constexpr double max_scale = 1.0;
// The refresh limit of a stream whose display is gone.
constexpr std::uint64_t fallback_refresh_fps = 60;

// Exact, case-sensitive match: "H264" or an absent codec is a bad_request.
std::expected<Codec, HostError> requested_codec(const Control& control) {
    if (control.codec == "h264")
        return Codec::h264;
    if (control.codec == "hevc")
        return Codec::hevc;
    return std::unexpected(HostError::bad_request("codec must be h264 or hevc"));
}

// Adds the display's virtual monitor when it is not there; remembers a failed add.
std::expected<void, HostError> ensure_virtual_display(HostState& state,
                                                      const StoredDisplay& display) {
    // The add is tried only when the monitor is not already active. failed_displays then holds
    // only displays whose latest add failed.
    VirtualDisplays& displays = *state.services.virtual_displays;
    if (displays.is_virtual_display_active(display.display_id))
        return {};
    if (auto added = displays.add_virtual_display(display); !added) {
        state.failed_displays.insert(display.display_id);
        return added;
    }
    state.failed_displays.erase(display.display_id);
    return {};
}

std::expected<void, HostError> check_source(HostState& state, const StoredDisplay& display,
                                            const StreamEnvironment& environment) {
    // A test display draws its own pattern, so it needs neither a monitor nor capture support.
    if (display.source_type == SourceType::test)
        return {};
    if (display.source_type == SourceType::virtual_display) {
        if (auto ready = ensure_virtual_display(state, display); !ready)
            return ready;
    }
    // For a virtual display this check comes after the add, so the monitor can be created even
    // when capture then turns out to be unavailable.
    if (!environment.capture_supported()) {
        return std::unexpected(HostError::permission_denied(
            "screen capture (Windows.Graphics.Capture) is not available on this PC"));
    }
    return {};
}

std::expected<void, HostError> check_budget(const HostState& state, ClientSession& session,
                                            const StoredDisplay& display) {
    std::optional<std::int64_t> budget;
    {
        // The budget is copied under the capabilities lock and compared after the lock is
        // released.
        std::lock_guard guard(session.capabilities_mutex);
        budget = session.max_pixel_rate;
    }
    const std::uint64_t in_use = pixel_rate_in_use(state, session.connection_number);
    // The new stream counts at the display's full size, whatever scale it later gets; 1920 x 1080
    // counts 1920 * 1080 * budget_fps pixels per second.
    if (fits_pixel_budget(in_use, display_pixel_rate(display.width, display.height), budget))
        return {};
    return std::unexpected(HostError::budget_exceeded(
        fmt::format("too many displays for this device (even at {} fps)", budget_fps)));
}

std::uint64_t refresh_limit(const HostState& state, const StreamHandle& handle) {
    auto display = find_display(state.topology, handle.display_id);
    if (!display)
        return fallback_refresh_fps;
    // A display reporting 0 or a negative refresh rate still yields a limit of 1.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(display->fps, 1));
}

} // namespace

StreamEnvironment system_stream_environment() {
    return StreamEnvironment{
        .available_codecs = [] { return available_codecs(); },
        .capture_supported = [] { return capture_supported(); },
        .source_factory =
            [](PlatformServices& services, const StoredDisplay& display) {
                return stream_source_factory(services, display);
            },
        .clock = &system_clock(),
    };
}

std::expected<void, HostError> handle_open_stream(Host& host, HostState& state,
                                                  const std::shared_ptr<ClientSession>& session,
                                                  const Control& control,
                                                  const StreamEnvironment& environment) {
    std::optional<StoredDisplay> display;
    if (control.display_id)
        display = find_display(state.topology, *control.display_id);
    if (!display)
        return std::unexpected(HostError::not_found("no such display"));

    auto codec = requested_codec(control);
    if (!codec)
        return std::unexpected(codec.error());
    // The codec must also be among those the environment reports, and this is checked before any
    // display or stream is touched.
    const auto codecs = environment.available_codecs();
    if (std::ranges::find(codecs, *codec) == codecs.end()) {
        return std::unexpected(HostError::unsupported(
            fmt::format("no {} encoder is available on this PC", codec_name(*codec))));
    }
    if (auto source_ok = check_source(state, *display, environment); !source_ok)
        return source_ok;

    // For example, a request for 120 fps on a 60 Hz display settles at 60. With no request, the
    // stream takes the display's refresh rate.
    const std::uint64_t fps = settle_stream_fps(control.max_fps, display->fps);

    // At most one stream per display. The replaced stream does not count against the budget,
    // and stays closed even when this request fails below.
    stop_streams_for_display(state, display->display_id, "superseded");

    if (auto fits = check_budget(state, *session, *display); !fits)
        return fits;

    // The bit rate is settled after the fps because the default grows with the square root of the
    // settled frame rate.
    const std::uint64_t bitrate =
        settle_stream_bitrate(control.bitrate_kbps, display->width, display->height, fps, *codec);
    const std::uint32_t stream_id = state.next_stream_id++; // used up even if the start fails

    // The factory is built here, under the Host lock; the stream thread calls it later to make its
    // source.
    auto source_factory = environment.source_factory(state.services, *display);
    if (!source_factory)
        return std::unexpected(source_factory.error());

    // A test environment may leave clock null; the system clock is then used for the frame sink
    // and the stream.
    Clock& clock = environment.clock ? *environment.clock : system_clock();
    // The sink holds the shared session, while both callbacks hold only the Host's weak self
    // reference. A running stream thus keeps its session alive but not the Host.
    auto handle = spawn_stream(
        stream_id, display->display_id, *codec, static_cast<std::uint64_t>(display->width),
        static_cast<std::uint64_t>(display->height), fps, bitrate, std::move(*source_factory),
        host.encoder_factory, make_frame_sink(session, stream_id, clock),
        make_stream_started_callback(host.self_ref, control.id, session->connection_number,
                                     stream_id),
        make_stream_stopped_callback(host.self_ref, stream_id), clock);
    // A failed spawn leaves the superseded stream closed and the id used up, with nothing recorded
    // for the new id.
    if (!handle)
        return std::unexpected(handle.error());

    // The caller holds the Host lock, and the started callback takes that lock. The callback can
    // therefore only look up the stream after these three records are in place.
    register_stream_control(*session, stream_id, handle->control);
    state.streams.insert_or_assign(stream_id, std::move(*handle));
    state.stream_owners.insert_or_assign(stream_id, session->connection_number);
    return {};
}

std::expected<void, HostError> handle_close_stream(HostState& state, ClientSession& session,
                                                   const Control& control) {
    auto handle = find_client_stream(state, control.stream_id, session.connection_number);
    if (!handle)
        return std::unexpected(handle.error());
    // notify is false because the closing headset hears OK as the reply to its request instead of
    // STREAM_CLOSED.
    close_stream(state, (*handle)->stream_id, "", false);
    send_reply(session, control.id, nlohmann::json{{"type", "OK"}});
    broadcast_displays(state);
    return {};
}

std::expected<void, HostError> handle_set_stream_params(HostState& state, ClientSession& session,
                                                        const Control& control) {
    // Written so that NaN fails too.
    if (control.scale && !(*control.scale >= min_scale && *control.scale <= max_scale))
        return std::unexpected(HostError::bad_request("scale must be 0.25\u20131.0"));

    // The scale is validated before the lookup, so a bad scale is reported even for a stream id
    // that does not exist.
    auto found = find_client_stream(state, control.stream_id, session.connection_number);
    if (!found)
        return std::unexpected(found.error());
    StreamHandle& handle = **found;
    // Each field is optional and applied only when present. The fps cap is held within 1 .. the
    // display's refresh rate, or 60 when the display is gone.
    if (control.max_fps)
        handle.max_fps = clamp_stream_fps(*control.max_fps, refresh_limit(state, handle));
    if (control.bitrate_kbps)
        handle.bitrate_kbps = clamp_stream_bitrate(*control.bitrate_kbps);
    if (control.scale)
        handle.scale = *control.scale;
    // A paused stream is left out of pixel_rate_in_use, which frees budget for this headset's
    // other streams.
    if (control.paused)
        handle.paused = *control.paused;
    set_stream_params(handle);
    send_reply(session, control.id, nlohmann::json{{"type", "OK"}});
    return {};
}

std::expected<void, HostError> handle_request_keyframe(HostState& state, ClientSession& session,
                                                       const Control& control) {
    auto handle = find_client_stream(state, control.stream_id, session.connection_number);
    if (!handle)
        return std::unexpected(handle.error());
    // No reply is sent for a key-frame request that succeeds.
    request_keyframe(**handle);
    return {};
}

std::expected<void, HostError> handle_stream_request(Host& host, HostState& state,
                                                     const std::shared_ptr<ClientSession>& session,
                                                     const Control& control) {
    if (control.type == "OPEN_STREAM")
        return handle_open_stream(host, state, session, control);
    if (control.type == "CLOSE_STREAM")
        return handle_close_stream(state, *session, control);
    if (control.type == "SET_STREAM_PARAMS")
        return handle_set_stream_params(state, *session, control);
    if (control.type == "REQUEST_KEYFRAME")
        return handle_request_keyframe(state, *session, control);
    return std::unexpected(
        HostError::bad_request(fmt::format("not a stream request: {}", control.type)));
}

} // namespace nolt
