// Sealed records: nonces and counters, tampering, reordering, and the video record layout.

#include "proto/record_cipher.h"
#include "proto/video_record.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace nolt::proto {
namespace {

using test::hex;
using test::unhex;

// Fills the key with fill, fill+1, fill+2, ..., wrapping modulo 256, so test_key(1) and
// test_key(2) differ in every byte and serve as two directions' keys.
crypto::AesGcmKey test_key(std::uint8_t fill) {
    crypto::AesGcmKey key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(fill + i);
    return key;
}

// Drops the 4-byte length prefix that seal_record puts in front, because open_record takes only
// the body that follows it.
Bytes body_of(const Bytes& record) {
    return Bytes(record.begin() + 4, record.end());
}

// Each nonce is 12 bytes: four zero bytes, then the counter as 8 big-endian bytes, so the third
// case shows the full 64-bit counter placed unchanged in the last eight bytes.
TEST(RecordCipher, NoncesCountFromZeroPerDirection) {
    EXPECT_EQ(hex(RecordCipher::nonce_for(0)), "000000000000000000000000");
    EXPECT_EQ(hex(RecordCipher::nonce_for(1)), "000000000000000000000001");
    EXPECT_EQ(hex(RecordCipher::nonce_for(0x0102030405060708)), "000000000102030405060708");
}

TEST(RecordCipher, SealedRecordsMatchPythonAesGcm) {
    RecordCipher sealer(test_key(1));
    const Bytes first =
        sealer.seal_record(control_record_type, test::bytes_of(R"({"type":"PING"})"));
    const Bytes second = sealer.seal_record(video_record_type, Bytes(1000, 0xab));
    const Bytes third = sealer.seal_record(control_record_type, {});
    EXPECT_EQ(sealer.counter(), 3u);
    // The record is a 4-byte length, 1 type byte, the 15 payload bytes and a 16-byte tag; the
    // prefix counts only what follows it, 1 + 15 + 16 = 32 = 0x20.
    EXPECT_EQ(first.size(), 4u + 1 + 15 + 16);
    EXPECT_EQ(hex(ByteView(first).first(4)), "00000020");

    // The crosscheck is given the raw types 16 and 17 where the sealer used control_record_type
    // and video_record_type, so the records match only while those constants keep these values.
    const auto answer = test::run_crosscheck({
        {"mode", "records"},
        {"key", hex(test_key(1))},
        {"records",
         {{{"type", 16}, {"payload", hex(test::bytes_of(R"({"type":"PING"})"))}},
          {{"type", 17}, {"payload", hex(Bytes(1000, 0xab))}},
          {{"type", 16}, {"payload", ""}}}},
    });
    ASSERT_FALSE(answer.is_null());
    EXPECT_EQ(answer["records"][0], hex(first));
    EXPECT_EQ(answer["records"][1], hex(second));
    EXPECT_EQ(answer["records"][2], hex(third));
}

TEST(RecordCipher, OpensInOrderIncludingAnEmptyPayload) {
    RecordCipher sealer(test_key(1));
    RecordCipher opener(test_key(1));
    const Bytes a = sealer.seal_record(control_record_type, test::bytes_of("not json at all"));
    const Bytes b = sealer.seal_record(control_record_type, {});
    const Bytes c = sealer.seal_record(0x42, test::bytes_of("x"));

    auto first = opener.open_record(body_of(a));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, control_record_type);
    EXPECT_EQ(first->payload, test::bytes_of("not json at all"));
    // An empty payload still has a body of 1 type byte plus the 16-byte tag, the smallest body
    // that can open.
    ASSERT_EQ(body_of(b).size(), 17u);
    auto empty = opener.open_record(body_of(b));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->payload.empty());
    auto other = opener.open_record(body_of(c));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->type, 0x42);
    EXPECT_EQ(opener.counter(), 3u);
}

// Every case expects decryption_failed, not a malformed error: even the truncated body keeps 1 +
// 12 + 16 - 1 = 28 bytes, above the 17-byte minimum.
TEST(RecordCipher, RejectsTamperingReorderingReplayAndTheWrongKey) {
    struct Case {
        const char* what;
        std::function<std::expected<OpenedRecord, ProtocolError>(RecordCipher&,
                                                                 const std::vector<Bytes>&)>
            open;
    };
    const Case cases[] = {
        {"flipped ciphertext bit",
         [](RecordCipher& o, const std::vector<Bytes>& r) {
             Bytes b = body_of(r[0]);
             b[0] ^= 0x01;
             return o.open_record(b);
         }},
        {"flipped tag bit",
         [](RecordCipher& o, const std::vector<Bytes>& r) {
             Bytes b = body_of(r[0]);
             b.back() ^= 0x80;
             return o.open_record(b);
         }},
        {"truncated by one byte",
         [](RecordCipher& o, const std::vector<Bytes>& r) {
             Bytes b = body_of(r[0]);
             b.pop_back();
             return o.open_record(b);
         }},
        {"second record first (skipped)",
         [](RecordCipher& o, const std::vector<Bytes>& r) { return o.open_record(body_of(r[1])); }},
        {"replayed first record",
         [](RecordCipher& o, const std::vector<Bytes>& r) {
             // The first open moves the opener to counter 1, so the same body is then checked
             // against the wrong nonce.
             EXPECT_TRUE(o.open_record(body_of(r[0])));
             return o.open_record(body_of(r[0]));
         }},
        {"other direction's key",
         [](RecordCipher&, const std::vector<Bytes>& r) {
             RecordCipher wrong(test_key(2));
             return wrong.open_record(body_of(r[0]));
         }},
    };
    // A new sealer and opener per case keep both counters at zero, so no case inherits another's
    // state.
    for (const Case& c : cases) {
        RecordCipher sealer(test_key(1));
        const std::vector<Bytes> records = {sealer.seal_record(16, test::bytes_of("first record")),
                                            sealer.seal_record(16, test::bytes_of("second"))};
        RecordCipher opener(test_key(1));
        auto result = c.open(opener, records);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), ProtocolError::decryption_failed()) << c.what;
    }
}

TEST(RecordCipher, ShortBodyIsMalformedWithoutUsingACounterValue) {
    RecordCipher sealer(test_key(1));
    RecordCipher opener(test_key(1));
    const Bytes record = sealer.seal_record(16, test::bytes_of("hello"));
    // Sixteen bytes cannot hold a type byte and a tag, so the body is refused before a counter
    // value is spent.
    auto result = opener.open_record(Bytes(16, 0));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "malformed: record too short");
    EXPECT_EQ(opener.counter(), 0u);
    // The failed attempt on a long enough body does use one up.
    EXPECT_FALSE(opener.open_record(Bytes(17, 0)));
    EXPECT_EQ(opener.counter(), 1u);
    EXPECT_FALSE(opener.open_record(body_of(record))); // counters now differ
}

TEST(RecordCipher, SealingIntoAReusedBufferFromPartsGivesTheSameRecord) {
    // Both ciphers share a key and are called the same number of times in the same order, so their
    // counters stay aligned and every comparison below is at equal nonces.
    RecordCipher whole(test_key(3));
    RecordCipher parts(test_key(3));
    const Bytes header = test::bytes_of("header-");
    const Bytes data = test::bytes_of("data");
    Bytes payload = header;
    payload.insert(payload.end(), data.begin(), data.end());

    Bytes buffer(4096, 0xee); // larger and dirty: must be resized, not appended to
    const ByteView pieces[] = {header, data};
    // The second pass seals into a buffer already holding a record, checking that leftovers from
    // earlier use never leak into the output.
    for (int i = 0; i < 2; ++i) {
        parts.seal_record_into(buffer, video_record_type, pieces);
        EXPECT_EQ(buffer, whole.seal_record(video_record_type, payload));
    }
    // More parts than fit the inline list.
    std::vector<ByteView> many(12, ByteView(data));
    Bytes many_payload;
    for (int i = 0; i < 12; ++i)
        many_payload.insert(many_payload.end(), data.begin(), data.end());
    parts.seal_record_into(buffer, 16, many);
    EXPECT_EQ(buffer, whole.seal_record(16, many_payload));

    // A video header and its unit: the header is gathered with the unit's first bytes up to a
    // block boundary, whatever their sizes; the record must not change.
    const std::size_t header_sizes[] = {0, 15, 25, 31, 63};
    const std::size_t unit_sizes[] = {0, 1, 5, 6, 7, 16, 4099};
    for (std::size_t header_size : header_sizes) {
        for (std::size_t unit_size : unit_sizes) {
            Bytes video_header(header_size), unit(unit_size);
            for (std::size_t i = 0; i < header_size; ++i)
                video_header[i] = static_cast<std::uint8_t>(i * 7 + 1);
            for (std::size_t i = 0; i < unit_size; ++i)
                unit[i] = static_cast<std::uint8_t>(i * 13 + 5);
            Bytes joined = video_header;
            joined.insert(joined.end(), unit.begin(), unit.end());
            const ByteView video_parts[] = {video_header, unit};
            // seal_record_to writes into a span sized beforehand by record_size, so a wrong size
            // would show up as a mismatch against seal_record.
            Bytes out(RecordCipher::record_size(joined.size()));
            parts.seal_record_to(out, video_record_type, video_parts);
            EXPECT_EQ(out, whole.seal_record(video_record_type, joined))
                << header_size << " + " << unit_size;
        }
    }
}

TEST(VideoRecord, HeaderLayoutAndRecordSize) {
    const Bytes au = unhex("0000000165888000");
    // The hex below shows the fields laid out as 4, 1, 8, 8 and 4 bytes, 25 in all, followed by
    // the access unit unchanged.
    const Bytes record =
        build_video_record(0x01020304, 3, 0x1112131415161718, 0x2122232425262728, 0x31323334, au);
    EXPECT_EQ(hex(record), "01020304"
                           "03"
                           "1112131415161718"
                           "2122232425262728"
                           "31323334"
                           "0000000165888000");
    // Index 4 is the byte after the first 4-byte field, holding the second argument exactly as
    // passed.
    EXPECT_EQ(build_video_record(1, 1, 0, 0, 0, au)[4], 1); // key frame without parameter sets
    RecordCipher sealer(test_key(4));
    // For the 8-byte unit: 4 length + 1 type + 25 header + 8 + 16 tag = 54 bytes.
    EXPECT_EQ(sealer.seal_record(video_record_type, record).size(), 4u + 1 + 25 + au.size() + 16);
}

TEST(RecordCipher, NewRecordCipherFromSessionKeyBytes) {
    const crypto::AesGcmKey key = test_key(9);
    // Both ciphers start at counter 0 with the same key, so their first sealed records must be
    // identical.
    RecordCipher from_bytes = new_record_cipher(key);
    RecordCipher direct(key);
    EXPECT_EQ(from_bytes.seal_record(16, test::bytes_of("a")),
              direct.seal_record(16, test::bytes_of("a")));
}

} // namespace
} // namespace nolt::proto
