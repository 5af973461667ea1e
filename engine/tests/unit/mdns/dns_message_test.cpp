/*
 * Exercises the mDNS wire format. It covers round trips through write_message and read_message,
 * name compression and how it treats case, writing under a size limit, and name comparison that
 * ignores ASCII case. It also covers how the reader handles malformed datagrams. Helpers build
 * messages by hand from DnsName, ResourceRecord and raw bytes, so the tests can check the writer's
 * exact output and also feed the reader bytes the writer would never produce. A fault in the
 * datagram as a whole makes read_message fail, while a record whose data does not fit its type is
 * dropped and its neighbours are still read.
 */
#include "net/mdns/dns_reader.h"
#include "net/mdns/dns_writer.h"

#include <gtest/gtest.h>

namespace nolt::mdns {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a class IN record. Every type except PTR gets the cache-flush bit, so round trips check
// the bit both set and clear.
ResourceRecord record(const char* name, std::uint16_t type, Bytes rdata, std::uint32_t ttl = 120) {
    return {.name = DnsName::from_dotted(name),
            .type = type,
            .klass = class_in,
            .cache_flush = type != rr_type::ptr,
            .ttl = ttl,
            .rdata = std::move(rdata)};
}

// Encodes a dotted name with the writer's own append_name, so the expected bytes follow the
// writer's label encoding.
Bytes name_bytes(const char* dotted) {
    Bytes out;
    append_name(out, DnsName::from_dotted(dotted));
    return out;
}

// A response with one question and one record in each section. Its names repeat, which gives the
// writer owner names to compress.
Message sample() {
    Message message;
    message.id = 0x1234;
    message.flags = flags::response | flags::authoritative;
    message.questions.push_back({.name = DnsName::from_dotted("_nolt._tcp.local."),
                                 .type = rr_type::ptr,
                                 .klass = class_in,
                                 .unicast_response = true});
    message.answers.push_back(
        record("_nolt._tcp.local.", rr_type::ptr, name_bytes("My.PC._nolt._tcp.local."), 4500));
    // SRV data: priority 0 and weight 0, then the port as two big-endian bytes, then the
    // uncompressed target name.
    Bytes srv = {0, 0, 0, 0, 0xBA, 0xB8};
    auto target = name_bytes("nolt-my-pc-12345678.local.");
    srv.insert(srv.end(), target.begin(), target.end());
    message.authorities.push_back(record("My.PC._nolt._tcp.local.", rr_type::srv, srv));
    message.additionals.push_back(
        record("nolt-my-pc-12345678.local.", rr_type::a, {192, 168, 1, 10}));
    // The instance label holds a dot: it must stay one label.
    message.answers.back().rdata = [] {
        // The name is built from labels because from_dotted would split "My.PC" at its dot.
        DnsName name;
        name.labels = {"My.PC", "_nolt", "_tcp", "local"};
        Bytes out;
        append_name(out, name);
        return out;
    }();
    // The SRV owner gets the same single "My.PC" label as the PTR's target.
    message.authorities.back().name.labels = {"My.PC", "_nolt", "_tcp", "local"};
    return message;
}

// Compares names by their label lists, so a difference in case counts here. DnsName's own ==
// ignores ASCII case, as NamesCompareWithoutAsciiCase shows.
void expect_same(const std::vector<ResourceRecord>& a, const std::vector<ResourceRecord>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].name.labels, b[i].name.labels);
        EXPECT_EQ(a[i].type, b[i].type);
        EXPECT_EQ(a[i].klass, b[i].klass);
        EXPECT_EQ(a[i].cache_flush, b[i].cache_flush);
        EXPECT_EQ(a[i].ttl, b[i].ttl);
        EXPECT_EQ(a[i].rdata, b[i].rdata);
    }
}

// Also checks that the question's unicast-response bit survives the round trip; in the wire format
// it is the top bit of the question's class field.
TEST(DnsMessage, WrittenMessagesReadBackWithCompressedOwnerNames) {
    const Message message = sample();
    const Bytes written = write_message(message);
    auto read = read_message(written);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->id, 0x1234);
    EXPECT_EQ(read->flags, message.flags);
    ASSERT_EQ(read->questions.size(), 1u);
    EXPECT_EQ(read->questions[0].name.labels, message.questions[0].name.labels);
    EXPECT_TRUE(read->questions[0].unicast_response);
    expect_same(read->answers, message.answers);
    expect_same(read->authorities, message.authorities);
    expect_same(read->additionals, message.additionals);
    // The answer's owner repeats the question's name (18 bytes at offset 12, then type and
    // class): two bytes of pointer instead of the labels.
    ASSERT_GT(written.size(), 36u);
    // 0xC0 sets both top bits, which marks a compression pointer; 12 is where the question's name
    // starts, just after the 12-byte header.
    EXPECT_EQ(written[34], 0xC0);
    EXPECT_EQ(written[35], 12);
}

// The two owners are equal when case is ignored, so the writer could compress the second into a
// pointer to the first. The labels must still come back exactly as written.
TEST(DnsMessage, CompressionKeepsTheCaseOfEveryName) {
    Message message;
    message.answers.push_back(record("pc.local.", rr_type::a, {10, 0, 0, 1}));
    message.answers.push_back(record("PC.Local.", rr_type::a, {10, 0, 0, 2}));
    auto read = read_message(write_message(message));
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->answers.size(), 2u);
    EXPECT_EQ(read->answers[1].name.labels, (std::vector<std::string>{"PC", "Local"}));
}

// One hundred 16-byte AAAA records cannot fit in 600 bytes. The answer and the authority must
// survive, some additionals must be left out, and the shortened datagram must still parse.
TEST(DnsMessage, AdditionalRecordsBeyondTheSizeLimitAreLeftOut) {
    Message message = sample();
    for (int i = 0; i < 100; ++i)
        message.additionals.push_back(record("nolt-my-pc-12345678.local.", rr_type::aaaa,
                                             Bytes(16, static_cast<std::uint8_t>(i))));
    const Bytes written = write_message(message, 600);
    EXPECT_LE(written.size(), 600u);
    auto read = read_message(written);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->answers.size(), 1u);
    EXPECT_EQ(read->authorities.size(), 1u);
    EXPECT_GT(read->additionals.size(), 1u);
    EXPECT_LT(read->additionals.size(), 101u);
}

// Only ASCII letters fold. The byte encodings of the two accented letters differ, so those names
// stay unequal.
TEST(DnsMessage, NamesCompareWithoutAsciiCase) {
    EXPECT_EQ(DnsName::from_dotted("NOLT-PC.Local."), DnsName::from_dotted("nolt-pc.local"));
    EXPECT_FALSE(DnsName::from_dotted("nolt-pc.local.") == DnsName::from_dotted("nolt.local."));
    EXPECT_FALSE(DnsName::from_dotted("Ü.local.") == DnsName::from_dotted("ü.local."));
}

TEST(DnsReader, ExpandsNamesInsideRecordDataWhateverTheSenderCompressed) {
    // Header, one answer: "_nolt._tcp.local" PTR "PC" + pointer to offset 12.
    Bytes datagram = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    auto owner = name_bytes("_nolt._tcp.local.");
    datagram.insert(datagram.end(), owner.begin(), owner.end());
    // The fixed part is type 12 (PTR), class 1, TTL 0x1194 (4500) and data length 5. The data is
    // the label "PC" followed by a pointer to offset 12, and the reader must return it with the
    // pointer expanded.
    Bytes rest = {0, 12, 0, 1, 0, 0, 0x11, 0x94, 0, 5, 2, 'P', 'C', 0xC0, 12};
    datagram.insert(datagram.end(), rest.begin(), rest.end());
    auto read = read_message(datagram);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->answers.size(), 1u);
    EXPECT_EQ(read->answers[0].rdata, name_bytes("PC._nolt._tcp.local."));
}

// Outside input: each of these is refused as a whole, never read past its end.
TEST(DnsReader, RefusesMalformedDatagrams) {
    // The header announces one question and no records. with() appends a tail to it, or to a
    // header the case passes in.
    const Bytes header_one_question = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    auto with = [&](Bytes tail, Bytes header = {}) {
        Bytes datagram = header.empty() ? header_one_question : header;
        datagram.insert(datagram.end(), tail.begin(), tail.end());
        return datagram;
    };
    // Five 63-byte labels, each with its length byte, plus the root byte make 5 × 64 + 1 = 321
    // bytes. Every label is legal, but the name exceeds 255 bytes; type and class follow.
    Bytes long_name;
    for (int i = 0; i < 5; ++i) {
        long_name.push_back(63);
        long_name.insert(long_name.end(), 63, 'a');
    }
    long_name.push_back(0);
    long_name.insert(long_name.end(), {0, 1, 0, 1});
    // In the pointer cases, 0xC0 12 at offset 12 points at itself, 0xC0 14 points past itself, and
    // a label at 12 followed by a pointer back to 12 loops. 0x40 is a label byte whose top bits
    // mark neither a length nor a pointer. The record-count case claims 0xFFFF records in each
    // section, and the last case declares 50 bytes of data but carries only 4.
    const struct {
        const char* what;
        Bytes datagram;
    } cases[] = {
        {"empty", {}},
        {"short header", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {"question count beyond the datagram", with({})},
        {"record counts beyond the datagram",
         with({0, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"truncated label", with({10, 'a', 'b', 'c'})},
        {"label without its terminator", with({1, 'a'})},
        {"pointer to itself", with({0xC0, 12, 0, 1, 0, 1})},
        {"pointer forwards", with({0xC0, 14, 0, 0, 0, 1, 0, 1})},
        {"pointer loop through a label", with({1, 'a', 0xC0, 12, 0, 1, 0, 1})},
        {"pointer cut off", with({0xC0})},
        {"extended label type", with({0x40, 0, 0, 1, 0, 1})},
        {"name longer than 255 bytes", with(long_name)},
        {"question without its class", with({0, 0, 1})},
        {"record data beyond the datagram", with({0, 0, 1, 0, 1, 0, 0, 0, 120, 0, 50, 1, 2, 3, 4},
                                                 {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        auto read = read_message(c.datagram);
        EXPECT_FALSE(read) << c.what;
    }
}

// A response whose answers are the given records, each owned by "pc.local." (the first one's
// owner sits at offset 12, where a compression pointer 0xC0 0x0C can find it).
Bytes response_of(const std::vector<std::pair<std::uint16_t, Bytes>>& records) {
    // Only the low byte of the answer count is set, so the helper holds at most 255 records. Flags
    // byte 0x84 marks an authoritative response.
    Bytes datagram = {0, 0, 0x84, 0, 0, 0, 0, static_cast<std::uint8_t>(records.size()),
                      0, 0, 0,    0};
    for (const auto& [type, rdata] : records) {
        // Every owner is written out in full, and only the first one sits at offset 12.
        const Bytes owner = name_bytes("pc.local.");
        datagram.insert(datagram.end(), owner.begin(), owner.end());
        // Type, then class 0x8001 (the cache-flush bit over class IN), then TTL 120 and the data
        // length, all big-endian.
        const Bytes fixed = {static_cast<std::uint8_t>(type >> 8),
                             static_cast<std::uint8_t>(type),
                             0x80,
                             1,
                             0,
                             0,
                             0,
                             120,
                             static_cast<std::uint8_t>(rdata.size() >> 8),
                             static_cast<std::uint8_t>(rdata.size())};
        datagram.insert(datagram.end(), fixed.begin(), fixed.end());
        datagram.insert(datagram.end(), rdata.begin(), rdata.end());
    }
    return datagram;
}

// Concatenates byte strings so record data can be assembled from parts.
Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A record whose data does not fit its type is left out; the records around it are read.
TEST(DnsReader, DropsRecordsWhoseDataDoesNotFitTheirType) {
    // The six fixed SRV bytes before the target: priority 0, weight 0 and port 0x1F90.
    const Bytes srv_fixed = {0, 0, 0, 0, 0x1F, 0x90};
    const Bytes target = name_bytes("host.local.");
    const struct {
        const char* what;
        std::uint16_t type;
        Bytes rdata;
    } cases[] = {
        {"A of 2 bytes", rr_type::a, {10, 0}},
        {"empty A", rr_type::a, {}},
        {"A of 5 bytes", rr_type::a, {10, 0, 0, 1, 0}},
        {"AAAA of 20 bytes", rr_type::aaaa, Bytes(20, 1)},
        {"AAAA of 4 bytes", rr_type::aaaa, {10, 0, 0, 1}},
        {"empty TXT", rr_type::txt, {}},
        {"TXT string past the data", rr_type::txt, {9, 'a', '=', 'b'}},
        {"second TXT string past the data", rr_type::txt, {1, 'a', 4, 'b'}},
        {"SRV shorter than its fixed part", rr_type::srv, {0, 0, 0, 0, 0x1F}},
        {"SRV without a target", rr_type::srv, srv_fixed},
        {"SRV target label past the data", rr_type::srv, joined({srv_fixed, {9, 'h', 'o'}})},
        {"SRV target pointing forwards", rr_type::srv, joined({srv_fixed, {0xC0, 0x7F}})},
        {"SRV target with an unknown label type", rr_type::srv, joined({srv_fixed, {0x80, 0}})},
        {"SRV target not filling the data", rr_type::srv, joined({srv_fixed, target, {0}})},
        {"PTR name not filling its data", rr_type::ptr, {1, 'a', 0, 0}},
        {"PTR name running out of its data", rr_type::ptr, {5, 'a'}},
        {"empty NSEC", rr_type::nsec, {}},
        {"NSEC next name past the data", rr_type::nsec, {4, 'h', 'o'}},
        {"NSEC next name pointing forwards", rr_type::nsec, {0xC0, 0x7F, 0, 1, 0x40}},
        {"NSEC bitmap of length 0", rr_type::nsec, joined({target, {0, 0}})},
        {"NSEC bitmap longer than 32", rr_type::nsec, joined({target, {0, 33}, Bytes(33, 1)})},
        {"NSEC bitmap past the data", rr_type::nsec, joined({target, {0, 4, 0x40, 0}})},
        {"NSEC window without its length", rr_type::nsec, joined({target, {0, 1, 0x40, 1}})},
        {"NSEC windows out of order", rr_type::nsec, joined({target, {1, 1, 0x40, 0, 1, 0x40}})},
        {"NSEC window repeated", rr_type::nsec, joined({target, {0, 1, 0x40, 0, 1, 0x08}})},
    };
    // Each bad record comes first and a good A follows it. The reader must step over the bad
    // record by its declared length and still return the A. NSEC data is a next name followed by
    // windows, each a window number, a length from 1 to 32 and a bitmap; these cases break each
    // part, including window order and repeats.
    const Bytes good_a = {192, 168, 1, 10};
    for (const auto& c : cases) {
        auto read = read_message(response_of({{c.type, c.rdata}, {rr_type::a, good_a}}));
        // The message as a whole must still read; only the bad record is dropped.
        ASSERT_TRUE(read) << c.what << ": " << read.error();
        ASSERT_EQ(read->answers.size(), 1u) << c.what;
        EXPECT_EQ(read->answers[0].type, rr_type::a) << c.what;
        EXPECT_EQ(read->answers[0].rdata, good_a) << c.what;
    }
}

TEST(DnsReader, KeepsRecordsThatFitTheirTypeWithNamesExpanded) {
    // The owner's encoding is also what a pointer to offset 12 expands into in the expected data.
    const Bytes owner = name_bytes("pc.local.");
    const struct {
        const char* what;
        std::uint16_t type;
        Bytes rdata;
        Bytes expected;
    } cases[] = {
        {"A", rr_type::a, {10, 0, 0, 1}, {10, 0, 0, 1}},
        {"AAAA", rr_type::aaaa, Bytes(16, 7), Bytes(16, 7)},
        {"TXT of one empty string", rr_type::txt, {0}, {0}},
        {"TXT of two strings",
         rr_type::txt,
         {1, 'a', 3, 'b', '=', 'c'},
         {1, 'a', 3, 'b', '=', 'c'}},
        {"SRV with a compressed target",
         rr_type::srv,
         {0, 1, 0, 2, 0x1F, 0x90, 0xC0, 12},
         joined({{0, 1, 0, 2, 0x1F, 0x90}, owner})},
        {"NSEC with a compressed next name",
         rr_type::nsec,
         {0xC0, 12, 0, 1, 0x40},
         joined({owner, {0, 1, 0x40}})},
        {"NSEC of two windows", rr_type::nsec, joined({owner, {0, 1, 0x40, 1, 32}, Bytes(32, 1)}),
         joined({owner, {0, 1, 0x40, 1, 32}, Bytes(32, 1)})},
        {"NSEC without types", rr_type::nsec, owner, owner},
        {"a type of no known shape", 13, {3, 'x', '8', '6', 0}, {3, 'x', '8', '6', 0}},
    };
    // Each record is read on its own. SRV targets and NSEC next names come back expanded, and data
    // of an unknown type is kept byte for byte.
    for (const auto& c : cases) {
        auto read = read_message(response_of({{c.type, c.rdata}}));
        ASSERT_TRUE(read) << c.what << ": " << read.error();
        ASSERT_EQ(read->answers.size(), 1u) << c.what;
        EXPECT_EQ(read->answers[0].rdata, c.expected) << c.what;
        // The class was written as 0x8001, so every record must read back with the cache-flush bit
        // set.
        EXPECT_TRUE(read->answers[0].cache_flush) << c.what;
    }
}

} // namespace
} // namespace nolt::mdns
