#pragma once
// Engine mode: the desktop program drives the engine over standard input and output.

#include "host/host.h"

#include <cstdint>
#include <memory>

namespace nolt {

// Announces the engine, answers commands until "quit" or the end of input, then exits with
// code 0. Never returns.
[[noreturn]] void run_bridge(std::shared_ptr<Host> host, std::uint16_t port);

} // namespace nolt
