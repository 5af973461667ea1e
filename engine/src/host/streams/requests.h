#pragma once
// The four stream requests of a headset: OPEN_STREAM, CLOSE_STREAM, SET_STREAM_PARAMS and
// REQUEST_KEYFRAME. Called by the control handler with the Host lock held; each gives nothing
// or the HostError the headset is told.

#include "core/control.h"
#include "core/error.h"
#include "core/records.h"
#include "host/connections/client_session.h"
#include "host/host.h"
#include "platform/clock.h"
#include "video/codec.h"
#include "video/frame_source.h"

#include <expected>
#include <functional>
#include <memory>
#include <vector>

namespace nolt {

// What OPEN_STREAM asks of the machine; tests replace it.
struct StreamEnvironment {
    std::function<std::vector<Codec>()> available_codecs;
    std::function<bool()> capture_supported;
    std::function<std::expected<SourceFactory, HostError>(PlatformServices&, const StoredDisplay&)>
        source_factory;
    Clock* clock = nullptr;
};

// The machine's codecs, capture and sources, and the system clock.
StreamEnvironment system_stream_environment();

// Starts a stream; the headset hears of it through STREAM_OPENED or ERROR once the stream
// thread has made its source and encoder.
std::expected<void, HostError>
handle_open_stream(Host& host, HostState& state, const std::shared_ptr<ClientSession>& session,
                   const Control& control,
                   const StreamEnvironment& environment = system_stream_environment());

std::expected<void, HostError> handle_close_stream(HostState& state, ClientSession& session,
                                                   const Control& control);
std::expected<void, HostError> handle_set_stream_params(HostState& state, ClientSession& session,
                                                        const Control& control);
std::expected<void, HostError> handle_request_keyframe(HostState& state, ClientSession& session,
                                                       const Control& control);

// The stream request named by `control.type` (one of the four above).
std::expected<void, HostError> handle_stream_request(Host& host, HostState& state,
                                                     const std::shared_ptr<ClientSession>& session,
                                                     const Control& control);

} // namespace nolt
