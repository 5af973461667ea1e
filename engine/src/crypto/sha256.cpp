#include "crypto/sha256.h"

#include "crypto/internal_fault.h"

#include <openssl/evp.h>

#include <memory>

namespace nolt::crypto {

namespace {

struct MdFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

// Fetched once: EVP_sha256() makes OpenSSL look the implementation up again on every use.
const EVP_MD* sha256_algorithm() {
    static const std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    if (!md)
        internal_fault("sha-256 fetch");
    return md.get();
}

} // namespace

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const {
    EVP_MD_CTX_free(ctx);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), sha256_algorithm(), nullptr) != 1) {
        internal_fault("sha-256 init");
    }
}

Sha256& Sha256::update(ByteView data) {
    if (EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1)
        internal_fault("sha-256");
    return *this;
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1 || length != digest.size()) {
        internal_fault("sha-256 final");
    }
    return digest;
}

Sha256Digest sha256(ByteView data) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, sha256_algorithm(), nullptr) !=
        1) {
        internal_fault("sha-256");
    }
    return digest;
}

} // namespace nolt::crypto
