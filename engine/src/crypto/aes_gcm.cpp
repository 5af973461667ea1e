#include "crypto/aes_gcm.h"

#include "crypto/internal_fault.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>

namespace nolt::crypto {

namespace {

constexpr int encrypt_mode = 1;
constexpr int decrypt_mode = 0;

// EVP takes int lengths: feed larger buffers in slices.
bool update(EVP_CIPHER_CTX* ctx, std::uint8_t* out, const std::uint8_t* in, std::size_t size) {
    while (size > 0) {
        const int chunk = size > INT_MAX ? INT_MAX : static_cast<int>(size);
        int written = 0;
        if (EVP_CipherUpdate(ctx, out, &written, in, chunk) != 1 || written != chunk)
            return false;
        out += chunk;
        in += chunk;
        size -= static_cast<std::size_t>(chunk);
    }
    return true;
}

} // namespace

void AesGcm256::Free::operator()(evp_cipher_ctx_st* ctx) const {
    EVP_CIPHER_CTX_free(ctx);
}

AesGcm256::AesGcm256(const AesGcmKey& key) : ctx_(EVP_CIPHER_CTX_new()) {
    if (!ctx_ || EVP_CipherInit_ex(ctx_.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr,
                                   encrypt_mode) != 1) {
        internal_fault("aes-gcm key");
    }
}

void AesGcm256::seal(const AesGcmNonce& nonce, ByteView prefix, std::span<const ByteView> parts,
                     std::span<std::uint8_t> out) {
    EVP_CIPHER_CTX* ctx = ctx_.get();
    // Only the nonce changes: the key schedule set up in the constructor stays.
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), encrypt_mode) != 1) {
        internal_fault("aes-gcm seal");
    }
    std::size_t total = prefix.size();
    for (ByteView part : parts)
        total += part.size();
    if (total + aes_gcm_tag_size != out.size())
        internal_fault("aes-gcm seal");

    // A short prefix (a record's type byte) would leave the bulk of the message starting
    // mid-block, which sends OpenSSL down its slower byte-wise path; gathering the whole first
    // block keeps every later call block-aligned.
    std::array<std::uint8_t, 16> head;
    std::size_t head_size = std::min(prefix.size(), head.size());
    std::copy_n(prefix.data(), head_size, head.data());
    ByteView prefix_rest = prefix.subspan(head_size);
    std::size_t part_index = 0;
    std::size_t part_offset = 0;
    while (head_size < head.size() && part_index < parts.size()) {
        ByteView part = parts[part_index];
        const std::size_t take = std::min(head.size() - head_size, part.size() - part_offset);
        std::copy_n(part.data() + part_offset, take, head.data() + head_size);
        head_size += take;
        part_offset += take;
        if (part_offset == part.size()) {
            ++part_index;
            part_offset = 0;
        }
    }
    std::size_t offset = 0;
    auto encrypt = [&](const std::uint8_t* data, std::size_t size) {
        if (!update(ctx, out.data() + offset, data, size))
            internal_fault("aes-gcm seal");
        offset += size;
    };
    encrypt(head.data(), head_size);
    encrypt(prefix_rest.data(), prefix_rest.size());
    for (; part_index < parts.size(); ++part_index, part_offset = 0) {
        encrypt(parts[part_index].data() + part_offset, parts[part_index].size() - part_offset);
    }
    int final_length = 0;
    if (EVP_CipherFinal_ex(ctx, out.data() + offset, &final_length) != 1 || final_length != 0 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(aes_gcm_tag_size),
                            out.data() + offset) != 1) {
        internal_fault("aes-gcm seal");
    }
}

bool AesGcm256::open(const AesGcmNonce& nonce, ByteView ciphertext, ByteView tag,
                     std::span<const std::span<std::uint8_t>> outputs) {
    EVP_CIPHER_CTX* ctx = ctx_.get();
    if (tag.size() != aes_gcm_tag_size ||
        EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), decrypt_mode) != 1) {
        internal_fault("aes-gcm open");
    }
    std::size_t offset = 0;
    for (std::span<std::uint8_t> output : outputs) {
        if (offset + output.size() > ciphertext.size() ||
            !update(ctx, output.data(), ciphertext.data() + offset, output.size())) {
            internal_fault("aes-gcm open");
        }
        offset += output.size();
    }
    if (offset != ciphertext.size())
        internal_fault("aes-gcm open");
    // OpenSSL copies the tag; the const_cast only satisfies the ctrl signature.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(aes_gcm_tag_size),
                            const_cast<std::uint8_t*>(tag.data())) != 1) {
        internal_fault("aes-gcm open");
    }
    int final_length = 0;
    std::uint8_t unused[1];
    return EVP_CipherFinal_ex(ctx, unused, &final_length) == 1;
}

} // namespace nolt::crypto
