#include "crypto/random_source.h"

#include "crypto/internal_fault.h"
#include "crypto/sha256.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>

namespace nolt::crypto {

namespace {

class SystemRandom final : public RandomSource {
  public:
    void fill(std::span<std::uint8_t> out) override {
        while (!out.empty()) {
            const std::size_t chunk = std::min<std::size_t>(out.size(), INT_MAX);
            if (RAND_bytes(out.data(), static_cast<int>(chunk)) != 1) {
                internal_fault("system random source");
            }
            out = out.subspan(chunk);
        }
    }
};

void put_be64(std::uint8_t* out, std::uint64_t value) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

} // namespace

RandomSource& system_random() {
    static SystemRandom source;
    return source;
}

DeterministicRandom::DeterministicRandom(std::uint64_t seed) : seed_(seed) {}

void DeterministicRandom::fill(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        std::array<std::uint8_t, 16> input{};
        put_be64(input.data(), seed_);
        put_be64(input.data() + 8, block_++);
        const Sha256Digest block = sha256(input);
        const std::size_t n = std::min(out.size(), block.size());
        std::copy_n(block.begin(), n, out.begin());
        out = out.subspan(n);
    }
}

void ScriptedRandom::fill(std::span<std::uint8_t> out) {
    if (out.size() > remaining())
        internal_fault("scripted random bytes exhausted");
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(used_), out.size(), out.begin());
    used_ += out.size();
}

} // namespace nolt::crypto
