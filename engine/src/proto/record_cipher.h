#pragma once
// Sealed records: AES-256-GCM with one key and one record counter per direction. The nonce is
// four zero bytes and the counter (big-endian 64-bit), so the two ends never need to send it.

#include "crypto/aes_gcm.h"
#include "crypto/bytes.h"
#include "proto/protocol_error.h"

#include <cstdint>
#include <expected>
#include <span>

namespace nolt::proto {

using crypto::Bytes;
using crypto::ByteView;

inline constexpr std::uint8_t control_record_type = 16; // one JSON control message
inline constexpr std::uint8_t video_record_type = 17;   // one VideoRecord (host to headset)

// Type byte plus tag: the shortest body worth trying to open.
inline constexpr std::size_t min_record_body = 1 + crypto::aes_gcm_tag_size;

struct OpenedRecord {
    std::uint8_t type = 0;
    Bytes payload;
};

// One direction of one connection; used by one thread at a time.
class RecordCipher {
  public:
    explicit RecordCipher(const crypto::AesGcmKey& key) : aead_(key) {}

    // Records sealed or opened so far.
    std::uint64_t counter() const { return counter_; }

    // The complete record: be32 length, ciphertext of (type || payload), tag.
    Bytes seal_record(std::uint8_t type, ByteView payload);
    // The same into `out`, whose capacity is reused: the record is built in one buffer so it
    // goes out with one write. The payload may come in several parts (e.g. header and data).
    void seal_record_into(Bytes& out, std::uint8_t type, std::span<const ByteView> payload_parts);

    // Bytes that a record with a payload of `payload_size` bytes takes on the wire.
    static std::size_t record_size(std::size_t payload_size);
    // The same into `out`, which holds exactly record_size(payload) bytes: for a caller whose
    // buffer is not a Bytes.
    void seal_record_to(std::span<std::uint8_t> out, std::uint8_t type,
                        std::span<const ByteView> payload_parts);
    // Opens a record body (what read_frame returns after the length prefix). A body shorter
    // than 17 bytes is Malformed("record too short") and leaves the counter alone; every other
    // attempt uses up a counter value, successful or not.
    std::expected<OpenedRecord, ProtocolError> open_record(ByteView body);

    // The nonce that the record numbered `counter` uses.
    static crypto::AesGcmNonce nonce_for(std::uint64_t counter);

  private:
    crypto::AesGcm256 aead_;
    std::uint64_t counter_ = 0;
};

// A cipher for one of the SessionKeys; a key of another length than 32 bytes is an internal
// fault (keys from the handshake always have 32).
RecordCipher new_record_cipher(ByteView key);

} // namespace nolt::proto
