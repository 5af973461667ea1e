#include "proto/record_cipher.h"

#include "crypto/internal_fault.h"
#include "proto/byte_order.h"

#include <algorithm>
#include <limits>

namespace nolt::proto {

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

void RecordCipher::seal_record_into(Bytes& out, std::uint8_t type,
                                    std::span<const ByteView> payload_parts) {
    std::size_t payload_size = 0;
    for (ByteView part : payload_parts)
        payload_size += part.size();
    const std::size_t body_size = 1 + payload_size + crypto::aes_gcm_tag_size;
    if (body_size > std::numeric_limits<std::uint32_t>::max()) {
        crypto::internal_fault("aes-gcm seal");
    }
    out.resize(4 + body_size);
    put_be32(out.data(), static_cast<std::uint32_t>(body_size));

    const std::uint8_t type_byte[1] = {type};
    aead_.seal(nonce_for(counter_), type_byte, payload_parts,
               std::span<std::uint8_t>(out).subspan(4));
    ++counter_;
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
