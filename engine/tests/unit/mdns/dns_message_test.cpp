#include "net/mdns/dns_reader.h"
#include "net/mdns/dns_writer.h"

#include <gtest/gtest.h>

namespace nolt::mdns {
namespace {

using Bytes = std::vector<std::uint8_t>;

ResourceRecord record(const char* name, std::uint16_t type, Bytes rdata, std::uint32_t ttl = 120) {
    return {.name = DnsName::from_dotted(name),
            .type = type,
            .klass = class_in,
            .cache_flush = type != rr_type::ptr,
            .ttl = ttl,
            .rdata = std::move(rdata)};
}

Bytes name_bytes(const char* dotted) {
    Bytes out;
    append_name(out, DnsName::from_dotted(dotted));
    return out;
}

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
    Bytes srv = {0, 0, 0, 0, 0xBA, 0xB8};
    auto target = name_bytes("nolt-my-pc-12345678.local.");
    srv.insert(srv.end(), target.begin(), target.end());
    message.authorities.push_back(record("My.PC._nolt._tcp.local.", rr_type::srv, srv));
    message.additionals.push_back(
        record("nolt-my-pc-12345678.local.", rr_type::a, {192, 168, 1, 10}));
    // The instance label holds a dot: it must stay one label.
    message.answers.back().rdata = [] {
        DnsName name;
        name.labels = {"My.PC", "_nolt", "_tcp", "local"};
        Bytes out;
        append_name(out, name);
        return out;
    }();
    message.authorities.back().name.labels = {"My.PC", "_nolt", "_tcp", "local"};
    return message;
}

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
    EXPECT_EQ(written[34], 0xC0);
    EXPECT_EQ(written[35], 12);
}

TEST(DnsMessage, CompressionKeepsTheCaseOfEveryName) {
    Message message;
    message.answers.push_back(record("pc.local.", rr_type::a, {10, 0, 0, 1}));
    message.answers.push_back(record("PC.Local.", rr_type::a, {10, 0, 0, 2}));
    auto read = read_message(write_message(message));
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->answers.size(), 2u);
    EXPECT_EQ(read->answers[1].name.labels, (std::vector<std::string>{"PC", "Local"}));
}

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
    Bytes rest = {0, 12, 0, 1, 0, 0, 0x11, 0x94, 0, 5, 2, 'P', 'C', 0xC0, 12};
    datagram.insert(datagram.end(), rest.begin(), rest.end());
    auto read = read_message(datagram);
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->answers.size(), 1u);
    EXPECT_EQ(read->answers[0].rdata, name_bytes("PC._nolt._tcp.local."));
}

// Outside input: each of these is refused as a whole, never read past its end.
TEST(DnsReader, RefusesMalformedDatagrams) {
    const Bytes header_one_question = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    auto with = [&](Bytes tail, Bytes header = {}) {
        Bytes datagram = header.empty() ? header_one_question : header;
        datagram.insert(datagram.end(), tail.begin(), tail.end());
        return datagram;
    };
    Bytes long_name;
    for (int i = 0; i < 5; ++i) {
        long_name.push_back(63);
        long_name.insert(long_name.end(), 63, 'a');
    }
    long_name.push_back(0);
    long_name.insert(long_name.end(), {0, 1, 0, 1});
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
        {"SRV too short", with({0, 0, 33, 0, 1, 0, 0, 0, 120, 0, 6, 0, 0, 0, 0, 0, 80},
                               {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0})},
        {"PTR name not filling its data", with({0, 0, 12, 0, 1, 0, 0, 0, 120, 0, 4, 1, 'a', 0, 0},
                                               {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0})},
        {"PTR name running out of its data", with({0, 0, 12, 0, 1, 0, 0, 0, 120, 0, 2, 5, 'a'},
                                                  {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        auto read = read_message(c.datagram);
        EXPECT_FALSE(read) << c.what;
    }
}

} // namespace
} // namespace nolt::mdns
