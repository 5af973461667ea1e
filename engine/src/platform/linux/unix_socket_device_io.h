#pragma once
// Device interfaces as Unix sockets in the user's runtime folder: a class's interface is
// present while its socket exists, and opening it connects. A socket is trusted only when the
// folder and the socket are the user's own and private and the process behind it runs as this
// user; a socket nobody listens on is reported as stale.

#include "platform/device_io.h"

#include <memory>

namespace nolt {

std::shared_ptr<DeviceIo> new_unix_socket_device_io();

} // namespace nolt
