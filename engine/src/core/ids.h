#pragma once
// Random identifiers: the host id and the suffix of created display ids.

#include <cstdint>
#include <span>
#include <string>

namespace nolt {

// Fills `out` from the system's random source; safe to call from any thread. A random source
// that fails is an impossible state for the engine: the process stops with a log line.
void random_bytes(std::span<std::uint8_t> out);

// A random version-4 UUID, 36 lower-case characters grouped 8-4-4-4-12.
std::string new_uuid();

// Each byte as two lower-case hexadecimal digits, in order.
std::string hex_text(std::span<const std::uint8_t> bytes);

} // namespace nolt
