#pragma once
// The send thread "nolt-send-{n}" of an accepted connection: seals and writes, in queue order,
// whatever the rest of the engine puts on the session's send queue.

#include "core/channel.h"
#include "host/connections/client_session.h"
#include "host/connections/services.h"
#include "net/socket.h"
#include "platform/clock.h"
#include "proto/record_cipher.h"

#include <expected>
#include <memory>
#include <string>

namespace nolt {

// Below this backlog, streams in drop mode are asked for a key frame again.
inline constexpr std::uint64_t keyframe_backlog_threshold = 524288;

// Runs until the queue is closed and drained, or a write fails (the socket is then shut down
// both ways). Every item's payload length leaves `backlog` once its write was tried.
void send_loop(ClientSession& session, const net::Socket& socket, proto::RecordCipher& sealing,
               Receiver<SendItem>& queue, Clock& clock);

// Starts "nolt-send-{n}"; the thread owns the socket duplicate, the sealing cipher and the
// queue's receiving end. The error is the system's text.
std::expected<void, std::string>
start_send_thread(const std::shared_ptr<ConnectionServices>& services,
                  std::shared_ptr<ClientSession> session, net::Socket socket,
                  proto::RecordCipher sealing, Receiver<SendItem> queue);

} // namespace nolt
