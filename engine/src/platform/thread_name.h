#pragma once
// Names the calling thread as the engine's logs and tools show it.

#include <string_view>

namespace nolt {

// Linux keeps at most 15 bytes of a thread name: longer names are cut (never inside a UTF-8
// character); log lines keep using the full name.
void set_current_thread_name(std::string_view name);

// The part of `name` that fits the system's limit.
std::string_view system_thread_name(std::string_view name);

} // namespace nolt
