/*
 * Runs one connection's send thread. It takes items off the queue in order, seals each one into a
 * reused record buffer and writes it whole. It then lowers the session's backlog by the item's
 * length. Once the backlog falls below the threshold, streams in drop mode are asked for key
 * frames. The loop ends when the queue is closed and drained, or when a write fails.
 */
#include "host/connections/send_loop.h"

#include "host/connections/socket.h"

#include <fmt/format.h>

namespace nolt {

namespace {

// Holds stream_mutex for the whole walk, so the set of dropping streams and their throttling state
// are read and changed under the session's stream lock.
void ask_dropping_streams_for_keyframes(ClientSession& session, Clock& clock) {
    std::lock_guard guard(session.stream_mutex);
    auto& streams = session.stream_state;
    for (std::uint32_t stream_id : streams.dropping_streams)
        request_keyframe_throttled(streams, stream_id, clock);
}

} // namespace

void send_loop(ClientSession& session, const net::Socket& socket, proto::RecordCipher& sealing,
               Receiver<SendItem>& queue, Clock& clock) {
    // Reused, so a steady stream of frames neither allocates nor clears memory per record.
    ByteBuffer record;
    while (auto item = queue.recv()) {
        // Payload and data are sealed as two parts straight into the record, without first being
        // joined into one buffer.
        const crypto::ByteView parts[] = {item->payload, item->data.span()};
        record.resize(proto::RecordCipher::record_size(item->payload.size() + item->data.size()));
        sealing.seal_record_to(record.span(), item->type, parts);
        const auto written = write_all(socket, record.span());
        const std::uint64_t size = item->payload.size() + item->data.size();
        // fetch_sub returns the value before subtracting, so the new backlog is that minus size.
        // It runs before the write result is checked, so a failed write also releases its bytes.
        // For example, 600000 minus 100000 gives 500000, which is below 524288, so key frames are
        // requested.
        const std::uint64_t backlog = session.backlog.fetch_sub(size) - size;
        if (!written) {
            shutdown_both(socket);
            return;
        }
        if (backlog < keyframe_backlog_threshold)
            ask_dropping_streams_for_keyframes(session, clock);
    }
}

std::expected<void, std::string>
start_send_thread(const std::shared_ptr<ConnectionServices>& services,
                  std::shared_ptr<ClientSession> session, net::Socket socket,
                  proto::RecordCipher sealing, Receiver<SendItem> queue) {
    const std::string name = fmt::format("nolt-send-{}", session->connection_number);
    // The lambda holds its own copy of services, so the clock that send_loop uses stays alive as
    // long as the thread does.
    return services->start_thread(name, [services, session = std::move(session),
                                         socket = std::move(socket), sealing = std::move(sealing),
                                         queue = std::move(queue)]() mutable {
        send_loop(*session, socket, sealing, queue, services->clock);
        // Leaving drops the queue's receiving end, the socket duplicate and the session.
    });
}

} // namespace nolt
