#include "crypto/hmac_sha256.h"

#include "crypto/internal_fault.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace nolt::crypto {

namespace {

struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};

// Fetched once: fetching per call would cost a provider lookup on every HMAC.
EVP_MAC* hmac_algorithm() {
    static const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac)
        internal_fault("hmac fetch");
    return mac.get();
}

// A context with SHA-256 chosen and no key, only ever copied: naming the digest on each new
// context would look it up again. Each MAC works on its own copy, so no key outlives its call.
const EVP_MAC_CTX* hmac_template() {
    static const std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx = [] {
        std::unique_ptr<EVP_MAC_CTX, MacCtxFree> made(EVP_MAC_CTX_new(hmac_algorithm()));
        char digest_name[] = "SHA256";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
            OSSL_PARAM_construct_end()};
        if (!made || EVP_MAC_CTX_set_params(made.get(), params) != 1)
            internal_fault("hmac setup");
        return made;
    }();
    return ctx.get();
}

} // namespace

Sha256Digest hmac_sha256(ByteView key, std::initializer_list<ByteView> parts) {
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_dup(hmac_template()));
    if (!ctx)
        internal_fault("hmac context");
    // A zero-length key is legal for HMAC; OpenSSL wants a non-null pointer for it.
    static const std::uint8_t empty_key = 0;
    const std::uint8_t* key_data = key.empty() ? &empty_key : key.data();
    if (EVP_MAC_init(ctx.get(), key_data, key.size(), nullptr) != 1)
        internal_fault("hmac init");
    for (ByteView part : parts) {
        if (EVP_MAC_update(ctx.get(), part.data(), part.size()) != 1)
            internal_fault("hmac");
    }
    Sha256Digest out{};
    std::size_t length = 0;
    if (EVP_MAC_final(ctx.get(), out.data(), &length, out.size()) != 1 || length != out.size()) {
        internal_fault("hmac final");
    }
    return out;
}

Sha256Digest hkdf_extract(ByteView salt, ByteView ikm) {
    return hmac_sha256(salt, ikm);
}

Bytes hkdf_expand(ByteView prk, ByteView info, std::size_t length) {
    constexpr std::size_t hash_length = 32;
    if (length > 255 * hash_length)
        internal_fault("hkdf output too long");
    Bytes out;
    out.reserve(length);
    Sha256Digest block{};
    ByteView previous;
    for (std::uint8_t counter = 1; out.size() < length; ++counter) {
        const std::uint8_t counter_byte[1] = {counter};
        block = hmac_sha256(prk, {previous, info, counter_byte});
        const std::size_t take = std::min(hash_length, length - out.size());
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
        previous = block;
    }
    return out;
}

} // namespace nolt::crypto
