#pragma once
// Where secret random bytes come from. The engine uses the system source; tests and
// benchmarks inject a deterministic one so handshakes can be replayed byte for byte.

#include "crypto/bytes.h"

#include <cstdint>
#include <span>

namespace nolt::crypto {

class RandomSource {
  public:
    virtual ~RandomSource() = default;
    // Fills `out` completely. Safe to call from several threads at once.
    virtual void fill(std::span<std::uint8_t> out) = 0;
};

// OpenSSL's RAND_bytes; a failure of the system source is an internal fault.
RandomSource& system_random();

// A reproducible byte stream: SHA-256 over (seed, block counter). Not for production secrets.
class DeterministicRandom final : public RandomSource {
  public:
    explicit DeterministicRandom(std::uint64_t seed);
    void fill(std::span<std::uint8_t> out) override;

  private:
    std::uint64_t seed_;
    std::uint64_t block_ = 0;
};

// Hands out the given bytes in order, then faults when they run out (tests that pin every
// random value, for example a rejected ephemeral scalar followed by a good one).
class ScriptedRandom final : public RandomSource {
  public:
    explicit ScriptedRandom(Bytes bytes) : bytes_(std::move(bytes)) {}
    void fill(std::span<std::uint8_t> out) override;
    std::size_t remaining() const { return bytes_.size() - used_; }

  private:
    Bytes bytes_;
    std::size_t used_ = 0;
};

} // namespace nolt::crypto
