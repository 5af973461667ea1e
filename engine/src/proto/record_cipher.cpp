#include "proto/record_cipher.h"

#include "crypto/internal_fault.h"
#include "proto/byte_order.h"

#include <algorithm>
#include <array>
#include <limits>

namespace nolt::proto {

namespace {

constexpr std::size_t max_gathered_header = 64;

} // namespace

crypto::AesGcmNonce RecordCipher::nonce_for(std::uint64_t counter) {
    crypto::AesGcmNonce nonce{};
    put_be64(nonce.data() + 4, counter);
    return nonce;
}

Bytes RecordCipher::seal_record(std::uint8_t type, ByteView payload) {
    Bytes out;
    const ByteView parts[] = {payload};
    seal_record_into(out, type, parts);
    return out;
}

std::size_t RecordCipher::record_size(std::size_t payload_size) {
    return 4 + 1 + payload_size + crypto::aes_gcm_tag_size;
}

void RecordCipher::seal_record_into(Bytes& out, std::uint8_t type,
                                    std::span<const ByteView> payload_parts) {
    std::size_t payload_size = 0;
    for (ByteView part : payload_parts)
        payload_size += part.size();
    out.resize(record_size(payload_size));
    seal_record_to(out, type, payload_parts);
}

void RecordCipher::seal_record_to(std::span<std::uint8_t> out, std::uint8_t type,
                                  std::span<const ByteView> payload_parts) {
    std::size_t payload_size = 0;
    for (ByteView part : payload_parts)
        payload_size += part.size();
    const std::size_t body_size = 1 + payload_size + crypto::aes_gcm_tag_size;
    if (body_size > std::numeric_limits<std::uint32_t>::max() ||
        out.size() != record_size(payload_size)) {
        crypto::internal_fault("aes-gcm seal");
    }
    put_be32(out.data(), static_cast<std::uint32_t>(body_size));

    const std::uint8_t type_byte[1] = {type};
    const crypto::AesGcmNonce nonce = nonce_for(counter_);
    ++counter_;
    // A small header part ahead of a large one (a video record's header and its unit) would
    // leave the large part starting mid-block, which OpenSSL encrypts more slowly. The header
    // is gathered with the first bytes of the unit so that the rest starts on a block boundary.
    if (payload_parts.size() == 2 && payload_parts[0].size() < max_gathered_header) {
        const ByteView header = payload_parts[0];
        const ByteView bulk = payload_parts[1];
        const std::size_t to_boundary = (16 - (1 + header.size()) % 16) % 16;
        const std::size_t borrowed = std::min(to_boundary, bulk.size());
        std::array<std::uint8_t, max_gathered_header + 16> head{};
        std::copy(header.begin(), header.end(), head.begin());
        std::copy_n(bulk.begin(), borrowed, head.begin() + header.size());
        const ByteView gathered[] = {ByteView(head.data(), header.size() + borrowed),
                                     bulk.subspan(borrowed)};
        aead_.seal(nonce, type_byte, gathered, out.subspan(4));
        return;
    }
    aead_.seal(nonce, type_byte, payload_parts, out.subspan(4));
}

std::expected<OpenedRecord, ProtocolError> RecordCipher::open_record(ByteView body) {
    if (body.size() < min_record_body)
        return std::unexpected(ProtocolError::malformed("record too short"));
    const crypto::AesGcmNonce nonce = nonce_for(counter_);
    ++counter_; // used up even when authentication fails: the connection ends anyway
    const std::size_t ciphertext_size = body.size() - crypto::aes_gcm_tag_size;
    OpenedRecord record;
    record.payload.resize(ciphertext_size - 1);
    const std::span<std::uint8_t> outputs[] = {std::span<std::uint8_t>(&record.type, 1),
                                               record.payload};
    if (!aead_.open(nonce, body.first(ciphertext_size), body.subspan(ciphertext_size), outputs)) {
        return std::unexpected(ProtocolError::decryption_failed());
    }
    return record;
}

RecordCipher new_record_cipher(ByteView key) {
    crypto::AesGcmKey fixed{};
    if (key.size() != fixed.size())
        crypto::internal_fault("32 byte key");
    std::copy(key.begin(), key.end(), fixed.begin());
    return RecordCipher(fixed);
}

} // namespace nolt::proto
