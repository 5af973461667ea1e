#pragma once
// SHA-256, one-shot and incremental.

#include "crypto/bytes.h"

#include <array>
#include <memory>

struct evp_md_ctx_st;

namespace nolt::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(ByteView data);

class Sha256 {
  public:
    Sha256();
    Sha256& update(ByteView data);
    // Ends this hash; the object must not be updated afterwards.
    Sha256Digest finish();

  private:
    struct Free {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> ctx_;
};

} // namespace nolt::crypto
