#pragma once
// Entry point for control messages of a ready headset session: runs the message's handler
// under the Host lock, answers on the session's send queue and turns failures into ERROR.

#include "core/control.h"

#include <memory>

namespace nolt {

struct Host;
class ClientSession;

void handle_control(Host& host, const std::shared_ptr<ClientSession>& session, Control control);

} // namespace nolt
