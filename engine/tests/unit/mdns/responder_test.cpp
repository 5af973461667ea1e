// The responder's decisions on virtual time: no sockets, datagrams in and out as messages.

#include "net/mdns/dns_reader.h"
#include "net/mdns/dns_writer.h"
#include "net/mdns/responder.h"

#include <gtest/gtest.h>

namespace nolt::mdns {
namespace {

using namespace std::chrono_literals;
using Time = Responder::Time;

// Virtual start time. Every test drives the responder forward from here, so no wall clock is read.
const Time t0{};

NetworkInterface eth0() {
    NetworkInterface interface {
        .index = 2, .name = "eth0", .addresses = {}
    };
    interface.addresses.push_back(
        {.family = Family::ipv4, .bytes = {192, 168, 1, 10}, .prefix_length = 24});
    interface.addresses.push_back({.family = Family::ipv6,
                                   .bytes = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
                                   .prefix_length = 64});
    return interface;
}

// An asker on eth0's IPv4 subnet, by default sending from the mDNS port at 192.168.1.20. A last
// byte of 10 gives eth0's own address, which the tests use for our own datagrams coming back to
// us.
Endpoint peer(std::uint16_t port = mdns_port, std::uint8_t last = 20) {
    return {.interface = 2, .family = Family::ipv4, .address = {192, 168, 1, last}, .port = port};
}

// One datagram the responder put out: when it was sent, the outgoing details (family, unicast
// target) and its parsed content.
struct Sent {
    Time at;
    Outgoing out;
    Message message;
};

class ResponderTest : public testing::Test {
  protected:
    // Each test starts from a responder created at t0 and given eth0, so it begins in the probing
    // phase.
    ResponderTest() : responder_(names(), 7, t0) { responder_.set_interfaces({eth0()}, t0); }

    // check_service's result is dereferenced directly, so these names must pass its checks.
    static ServiceNames names() {
        return *check_service({.service_type = "_nolt._tcp.local.",
                               .instance_name = "Studio PC",
                               .host_name = "nolt-studio-pc-1234abcd.local.",
                               .port = 47800,
                               .txt = {{"v", "1"}, {"id", "1234abcd"}, {"name", "Studio PC"}}});
    }

    // Runs the timers up to `until`, collecting what is sent.
    void run_until(Time until) {
        // Anything already queued is collected at the current time first.
        collect(now_);
        // Wakeups up to until run in order. std::max keeps virtual time from moving backwards when
        // a wakeup is already past.
        while (auto next = responder_.next_wakeup()) {
            if (*next > until)
                break;
            now_ = std::max(now_, *next);
            responder_.on_timer(now_);
            collect(now_);
        }
        // A last on_timer at until itself, so the clock ends exactly there even when no wakeup
        // falls on it.
        now_ = until;
        responder_.on_timer(now_);
        collect(now_);
    }

    // Hands a message to the responder at now_, addressed to the group unless told otherwise, then
    // collects any reply sent right away.
    void deliver(const Message& message, const Endpoint& from,
                 Destination to = Destination::group) {
        // Through the wire format, as a real datagram would come.
        auto read = read_message(write_message(message));
        // Writing and reading back means the responder sees only what the reader keeps. A record
        // whose data does not fit its type never reaches it.
        ASSERT_TRUE(read);
        responder_.on_datagram(*read, from, to, now_);
        collect(now_);
    }

    // Parses every queued datagram; if the reader refuses one, the test fails, so everything sent
    // must read back.
    void collect(Time at) {
        for (auto& out : responder_.take_outgoing()) {
            auto message = read_message(out.datagram);
            ASSERT_TRUE(message) << message.error();
            sent_.push_back({at, std::move(out), std::move(*message)});
        }
    }

    // Five seconds cover the three probe rounds and both announcements. The responder must then be
    // running, and the log starts empty.
    void announce() {
        run_until(t0 + 5s);
        ASSERT_EQ(responder_.phase(), Responder::Phase::running);
        sent_.clear();
    }

    // A one-question class IN query. unicast sets the question's unicast-response bit.
    static Message query(const char* name, std::uint16_t type, bool unicast = false) {
        Message message;
        message.questions.push_back({.name = DnsName::from_dotted(name),
                                     .type = type,
                                     .klass = class_in,
                                     .unicast_response = unicast});
        return message;
    }

    // Another responder's multicast answer.
    static Message response(std::vector<ResourceRecord> records) {
        Message message;
        message.flags = flags::response | flags::authoritative;
        message.answers = std::move(records);
        return message;
    }

    static ResourceRecord record(const char* name, std::uint16_t type,
                                 std::vector<std::uint8_t> rdata, std::uint32_t ttl = 120) {
        // A class IN record with the cache-flush bit set.
        return {.name = DnsName::from_dotted(name),
                .type = type,
                .klass = class_in,
                .cache_flush = true,
                .ttl = ttl,
                .rdata = std::move(rdata)};
    }

    // One of the records the responder publishes on eth0 now, by type.
    ResourceRecord published(std::uint16_t type) const {
        // Taken from service_records for eth0 under the responder's current names, so it follows a
        // rename.
        for (const auto& candidate : service_records(responder_.names(), eth0()))
            if (candidate.record.type == type)
                return candidate.record;
        ADD_FAILURE() << "no record of type " << type;
        return {};
    }

    // Swaps in a responder that has just started, as the fixture's.
    void start_afresh() {
        // The same steps as the constructor. Swapping lets the fixture keep a single member while
        // each case starts over.
        Responder fresh(names(), 7, t0);
        std::swap(responder_, fresh);
        responder_.set_interfaces({eth0()}, t0);
        now_ = t0;
        sent_.clear();
    }

    // The types of every answer sent so far, in order.
    std::vector<std::uint16_t> answered_types() const {
        // Flattens the answers of every sent message, so one comparison checks everything that
        // went out.
        std::vector<std::uint16_t> out;
        for (const auto& s : sent_)
            for (const auto& record : s.message.answers)
                out.push_back(record.type);
        return out;
    }

    static std::vector<std::uint16_t> types(const std::vector<ResourceRecord>& records) {
        std::vector<std::uint16_t> out;
        for (const auto& record : records)
            out.push_back(record.type);
        return out;
    }

    Responder responder_;
    Time now_ = t0;
    std::vector<Sent> sent_;
};

TEST_F(ResponderTest, ProbesThreeTimesThenAnnouncesTwiceOnBothFamilies) {
    // Probes go 250 ms apart, the first within 250 ms of the start. The first announcement comes
    // at least 250 ms after the last probe, and the second one second after the first. Each round
    // goes once over IPv4 and once over IPv6, so probes two indexes apart belong to the same
    // family.
    run_until(t0 + 5s);
    EXPECT_EQ(responder_.phase(), Responder::Phase::running);
    std::vector<Sent> probes, announcements;
    for (const auto& s : sent_)
        (s.message.is_response() ? announcements : probes).push_back(s);
    ASSERT_EQ(probes.size(), 6u); // three rounds, IPv4 and IPv6
    ASSERT_EQ(announcements.size(), 4u);
    EXPECT_LE(probes[0].at, t0 + 250ms);
    for (std::size_t i = 2; i < probes.size(); i += 2)
        EXPECT_EQ(probes[i].at - probes[i - 2].at, 250ms);
    EXPECT_GE(announcements[0].at - probes[4].at, 250ms);
    EXPECT_EQ(announcements[2].at - announcements[0].at, 1s);
    // A probe asks for both unique names (unicast only the first time) and proposes its data.
    const Message& probe = probes[0].message;
    ASSERT_EQ(probe.questions.size(), 2u);
    EXPECT_EQ(probe.questions[0].name.dotted(), "Studio PC._nolt._tcp.local.");
    EXPECT_EQ(probe.questions[1].name.dotted(), "nolt-studio-pc-1234abcd.local.");
    EXPECT_TRUE(probe.questions[0].unicast_response);
    EXPECT_FALSE(probes[2].message.questions[0].unicast_response);
    // The proposed data goes in the authority section: the instance's SRV and TXT, and the host's
    // A and AAAA.
    EXPECT_EQ(types(probe.authorities),
              (std::vector<std::uint16_t>{rr_type::srv, rr_type::txt, rr_type::a, rr_type::aaaa}));
    EXPECT_EQ(probes[0].out.family, Family::ipv4);
    EXPECT_EQ(probes[1].out.family, Family::ipv6);
    EXPECT_FALSE(probes[0].out.unicast_to);
    // Announcements carry the service PTR, SRV, TXT, a second PTR, then A and AAAA. Later tests
    // rely on index 1 being the SRV and index 4 the A.
    EXPECT_EQ(types(announcements[0].message.answers),
              (std::vector<std::uint16_t>{rr_type::ptr, rr_type::srv, rr_type::txt, rr_type::ptr,
                                          rr_type::a, rr_type::aaaa}));
}

TEST_F(ResponderTest, NothingIsAnsweredWhileProbing) {
    // A browse query arrives 300 ms in, while probing; up to 600 ms only probes may go out.
    run_until(t0 + 300ms);
    sent_.clear();
    deliver(query("_nolt._tcp.local.", rr_type::ptr), peer());
    run_until(t0 + 600ms);
    for (const auto& s : sent_)
        EXPECT_FALSE(s.message.is_response());
}

TEST_F(ResponderTest, AnswersQueriesByKindAndAsker) {
    struct Case {
        const char* what;
        const char* name;
        std::uint16_t type;
        bool unicast_bit;
        std::uint16_t port;
        std::uint8_t source;
        bool expect_unicast;
        std::vector<std::uint16_t> answers; // empty: nothing sent
        std::vector<std::uint16_t> additionals;
    };
    // clang-format off
    const Case cases[] = {
        {"browse", "_nolt._tcp.local.", rr_type::ptr, false, 5353, 20, false, {rr_type::ptr},
         {rr_type::srv, rr_type::txt, rr_type::a, rr_type::aaaa}},
        {"resolve", "Studio PC._nolt._tcp.local.", rr_type::srv, false, 5353, 20, false,
         {rr_type::srv}, {rr_type::a, rr_type::aaaa}},
        {"any of the instance", "studio pc._NOLT._tcp.local.", rr_type::any, false, 5353, 20,
         false, {rr_type::srv, rr_type::txt}, {rr_type::a, rr_type::aaaa}},
        {"address", "nolt-studio-pc-1234abcd.local.", rr_type::a, false, 5353, 20, false,
         {rr_type::a}, {}},
        {"enumerate services", "_services._dns-sd._udp.local.", rr_type::ptr, false, 5353, 20,
         false, {rr_type::ptr}, {}},
        {"unicast bit, multicast lately", "_nolt._tcp.local.", rr_type::ptr, true, 5353, 20,
         true, {rr_type::ptr}, {}},
        {"one-shot resolver", "nolt-studio-pc-1234abcd.local.", rr_type::a, false, 40000, 20,
         true, {rr_type::a}, {}},
        {"unicast bit from another network", "_nolt._tcp.local.", rr_type::ptr, true, 5353, 0,
         true, {}, {}},
        {"someone else's name", "other._nolt._tcp.local.", rr_type::any, false, 5353, 20, false,
         {}, {}},
        {"type the instance lacks", "Studio PC._nolt._tcp.local.", rr_type::a, false, 5353, 20,
         false, {rr_type::nsec}, {}},
        {"type the host lacks, one-shot", "nolt-studio-pc-1234abcd.local.", rr_type::txt, false,
         40000, 20, true, {rr_type::nsec}, {}},
        {"shared name, missing type", "_nolt._tcp.local.", rr_type::txt, false, 5353, 20, false,
         {}, {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The same steps as start_afresh, written out inline.
        Responder fresh(names(), 7, t0);
        std::swap(responder_, fresh);
        responder_.set_interfaces({eth0()}, t0);
        now_ = t0;
        sent_.clear();
        announce();
        Endpoint from = peer(c.port, c.source);
        if (c.source == 0)
            from.address = {10, 9, 9, 9};
        // Past the rate limit of the announcements, inside a quarter of every TTL.
        run_until(now_ + 2s);
        Message asked = query(c.name, c.type, c.unicast_bit);
        asked.id = 77;
        deliver(asked, from);
        // 200 ms is past the 20 to 120 ms wait a shared answer can take.
        run_until(now_ + 200ms);
        if (c.answers.empty()) {
            EXPECT_TRUE(sent_.empty()) << c.what;
            continue;
        }
        // All of a case's answers go out in one datagram.
        ASSERT_EQ(sent_.size(), 1u) << c.what;
        const Sent& reply = sent_[0];
        EXPECT_EQ(bool(reply.out.unicast_to), c.expect_unicast) << c.what;
        EXPECT_EQ(types(reply.message.answers), c.answers) << c.what;
        EXPECT_EQ(types(reply.message.additionals), c.additionals) << c.what;
        if (c.port != mdns_port) {
            // A one-shot resolver gets its id and question back, short TTLs, no flush bits.
            EXPECT_EQ(reply.message.id, 77) << c.what;
            EXPECT_EQ(reply.message.questions.size(), 1u) << c.what;
            EXPECT_EQ(reply.out.unicast_to->port, 40000) << c.what;
            EXPECT_LE(reply.message.answers[0].ttl, 10u) << c.what;
            EXPECT_FALSE(reply.message.answers[0].cache_flush) << c.what;
        }
    }
}

TEST_F(ResponderTest, AnAddressTypeTheInterfaceLacksGetsANegativeAnswer) {
    // The interface loses its IPv6 address before announcing, so the host has only an A record.
    NetworkInterface v4_only = eth0();
    v4_only.addresses.pop_back();
    responder_.set_interfaces({v4_only}, now_);
    announce();
    run_until(now_ + 2s);
    deliver(query("nolt-studio-pc-1234abcd.local.", rr_type::aaaa), peer());
    ASSERT_EQ(sent_.size(), 1u);
    ASSERT_EQ(types(sent_[0].message.answers), std::vector<std::uint16_t>{rr_type::nsec});
    // The NSEC carries the host's TTL of 120 and the cache-flush bit.
    const auto& nsec = sent_[0].message.answers[0];
    EXPECT_TRUE(nsec.cache_flush);
    EXPECT_EQ(nsec.ttl, 120u);
    // Next name (the host itself), then window 0 with only A (type 1) set.
    std::vector<std::uint8_t> expected;
    append_name(expected, DnsName::from_dotted("nolt-studio-pc-1234abcd.local."));
    expected.insert(expected.end(), {0, 1, 0x40});
    EXPECT_EQ(nsec.rdata, expected);
    // Rate limited like any other record.
    deliver(query("nolt-studio-pc-1234abcd.local.", rr_type::aaaa), peer());
    EXPECT_EQ(sent_.size(), 1u);
    // And not repeated to an asker that lists it as a known answer.
    run_until(now_ + 2s);
    Message knowing = query("nolt-studio-pc-1234abcd.local.", rr_type::aaaa);
    // The NSEC just received goes back as a known answer, with its full TTL.
    knowing.answers.push_back(nsec);
    deliver(knowing, peer());
    run_until(now_ + 200ms);
    EXPECT_EQ(sent_.size(), 1u);
}

// The PTR query from .20 is shared and waits. The TXT query from .21 is unique and goes at once,
// and the pending PTR answer rides along in the same datagram.
TEST_F(ResponderTest, SharedAnswersWaitUniqueOnesGoAtOnce) {
    announce();
    run_until(now_ + 2s);
    const Time asked = now_;
    deliver(query("_nolt._tcp.local.", rr_type::ptr), peer());
    deliver(query("Studio PC._nolt._tcp.local.", rr_type::txt), peer(mdns_port, 21));
    run_until(now_ + 200ms);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].at, asked);
    // The pointer's answer joined the TXT answer that went out at once.
    EXPECT_EQ(types(sent_[0].message.answers),
              (std::vector<std::uint16_t>{rr_type::ptr, rr_type::txt}));

    sent_.clear();
    // Two seconds later, past the rate limit, a shared answer alone waits 20 to 120 ms.
    run_until(now_ + 2s);
    const Time later = now_;
    deliver(query("_nolt._tcp.local.", rr_type::ptr), peer());
    run_until(now_ + 200ms);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_GE(sent_[0].at - later, 20ms);
    EXPECT_LE(sent_[0].at - later, 120ms);
}

TEST_F(ResponderTest, MulticastsARecordAtMostOnceASecondPerInterface) {
    announce();
    run_until(now_ + 2s);
    const Time start = now_;
    // A query every 100 ms for three seconds: answers at most once a second.
    for (int i = 0; i < 30; ++i) {
        deliver(query("Studio PC._nolt._tcp.local.", rr_type::srv), peer());
        run_until(now_ + 100ms);
    }
    // Thirty queries over three seconds, the first answered at the start, give three or four
    // answers, each at least a second after the one before.
    ASSERT_GE(sent_.size(), 3u);
    ASSERT_LE(sent_.size(), 4u);
    for (std::size_t i = 1; i < sent_.size(); ++i)
        EXPECT_GE(sent_[i].at - sent_[i - 1].at, 1s);
    EXPECT_EQ(sent_[0].at, start);

    // A probe for our name is defended sooner: 250 ms after the last multicast.
    sent_.clear();
    run_until(now_ + 2s);
    deliver(query("Studio PC._nolt._tcp.local.", rr_type::srv), peer());
    run_until(now_ + 300ms);
    // A query with records in its authority section counts as a probe. Here that section holds an
    // instance TXT whose data differs from ours, with no cache-flush bit.
    Message probe = query("Studio PC._nolt._tcp.local.", rr_type::any);
    probe.authorities.push_back({.name = DnsName::from_dotted("Studio PC._nolt._tcp.local."),
                                 .type = rr_type::txt,
                                 .klass = class_in,
                                 .cache_flush = false,
                                 .ttl = 120,
                                 .rdata = {0}});
    deliver(probe, peer(mdns_port, 30));
    // No timer ran after the probe, so the second datagram went out on delivery, 300 ms after the
    // previous multicast.
    EXPECT_EQ(sent_.size(), 2u);
}

TEST_F(ResponderTest, KnownAnswersWithHalfTheirLifeLeftAreNotRepeated) {
    // A known answer holds ours back when its TTL is at least half of ours: 4500 and 2250 hold the
    // PTR back, 2249 does not. Each round first waits two seconds, so the rate limit cannot be
    // what holds the answer back.
    announce();
    run_until(now_ + 2s);
    auto records = service_records(responder_.names(), eth0());
    // records[0] is the service PTR, which the browse query below asks for.
    const ResourceRecord pointer = records[0].record;
    for (std::uint32_t ttl : {4500u, 2250u, 2249u}) {
        sent_.clear();
        run_until(now_ + 2s);
        Message asked = query("_nolt._tcp.local.", rr_type::ptr);
        ResourceRecord known = pointer;
        known.ttl = ttl;
        asked.answers.push_back(known);
        deliver(asked, peer());
        run_until(now_ + 200ms);
        EXPECT_EQ(sent_.size(), ttl >= 2250u ? 0u : 1u) << ttl;
    }
}

TEST_F(ResponderTest, AConflictWhileProbingRenamesTheTakenName) {
    // A TXT under our instance name with other data arrives after one probe. It renames only the
    // instance, by appending " (2)". A conflicting A then renames the host by appending -2 to its
    // first label, and the renamed service probes again and reaches running.
    run_until(t0 + 300ms); // one probe out
    Message answer;
    answer.flags = flags::response | flags::authoritative;
    answer.answers.push_back({.name = DnsName::from_dotted("Studio PC._nolt._tcp.local."),
                              .type = rr_type::txt,
                              .klass = class_in,
                              .cache_flush = true,
                              .ttl = 4500,
                              .rdata = {4, 'x', '=', 'y', 'z'}});
    deliver(answer, peer());
    EXPECT_EQ(responder_.names().instance, "Studio PC (2)");
    EXPECT_EQ(responder_.names().host.dotted(), "nolt-studio-pc-1234abcd.local.");

    answer.answers[0] = {.name = DnsName::from_dotted("nolt-studio-pc-1234abcd.local."),
                         .type = rr_type::a,
                         .klass = class_in,
                         .cache_flush = true,
                         .ttl = 120,
                         .rdata = {192, 168, 1, 99}};
    deliver(answer, peer());
    EXPECT_EQ(responder_.names().host.dotted(), "nolt-studio-pc-1234abcd-2.local.");
    sent_.clear();
    run_until(now_ + 5s);
    EXPECT_EQ(responder_.phase(), Responder::Phase::running);
    EXPECT_EQ(sent_.back().message.answers[1].name.dotted(), "Studio PC (2)._nolt._tcp.local.");
}

TEST_F(ResponderTest, OwnRecordsComingBackAndGoodbyesAreNoConflict) {
    // Our own probes come back from .10, our own address, and so do our announced records; neither
    // counts as a conflict. A TXT with TTL 0 from another device is a goodbye and does not count
    // either, even though its data differs.
    run_until(t0 + 300ms);
    std::vector<Sent> own = sent_;
    for (const auto& s : own)
        deliver(s.message, peer(mdns_port, 10)); // our own probe, looped back
    announce();
    own = {};
    run_until(now_ + 1ms);
    Message echo;
    echo.flags = flags::response | flags::authoritative;
    for (const auto& published : service_records(responder_.names(), eth0()))
        echo.answers.push_back(published.record);
    deliver(echo, peer(mdns_port, 10));
    Message goodbye;
    goodbye.flags = echo.flags;
    goodbye.answers.push_back({.name = DnsName::from_dotted("Studio PC._nolt._tcp.local."),
                               .type = rr_type::txt,
                               .klass = class_in,
                               .cache_flush = true,
                               .ttl = 0,
                               .rdata = {0}});
    deliver(goodbye, peer());
    EXPECT_EQ(responder_.phase(), Responder::Phase::running);
    EXPECT_EQ(responder_.names().instance, "Studio PC");
}

TEST_F(ResponderTest, AConflictAfterAnnouncingProbesAgainUnderTheSameNames) {
    // Unlike a conflict while probing, this one leaves both names alone; only the phase changes.
    announce();
    Message answer;
    answer.flags = flags::response | flags::authoritative;
    answer.answers.push_back({.name = DnsName::from_dotted("nolt-studio-pc-1234abcd.local."),
                              .type = rr_type::a,
                              .klass = class_in,
                              .cache_flush = true,
                              .ttl = 120,
                              .rdata = {192, 168, 1, 99}});
    deliver(answer, peer());
    EXPECT_EQ(responder_.phase(), Responder::Phase::probing);
    EXPECT_EQ(responder_.names().host.dotted(), "nolt-studio-pc-1234abcd.local.");
}

TEST_F(ResponderTest, SimultaneousProbesDeferToTheLaterData) {
    struct Case {
        std::uint8_t their_last_byte;
        bool we_defer;
    };
    for (const Case c : {Case{200, true}, Case{5, false}}) {
        Responder fresh(names(), 7, t0);
        std::swap(responder_, fresh);
        responder_.set_interfaces({eth0()}, t0);
        now_ = t0;
        sent_.clear();
        run_until(t0 + 300ms);
        Message probe = query("nolt-studio-pc-1234abcd.local.", rr_type::any);
        probe.authorities.push_back({.name = DnsName::from_dotted("nolt-studio-pc-1234abcd.local."),
                                     .type = rr_type::a,
                                     .klass = class_in,
                                     .cache_flush = false,
                                     .ttl = 120,
                                     .rdata = {192, 168, 1, c.their_last_byte}});
        deliver(probe, peer(mdns_port, c.their_last_byte));
        sent_.clear();
        run_until(now_ + 900ms);
        EXPECT_EQ(sent_.empty(), c.we_defer) << int(c.their_last_byte);
        EXPECT_EQ(responder_.names().host.dotted(), "nolt-studio-pc-1234abcd.local.");
    }
}

// A conflict is a record of another device with one of our unique records' name, type and
// class and other data. Any other record under our names, and one whose data does not fit its
// type (the reader drops it), leaves the names as they are.
TEST_F(ResponderTest, OnlyOurNameTypeAndClassWithOtherDataIsAConflict) {
    const char* instance = "Studio PC._nolt._tcp.local.";
    const char* host = "nolt-studio-pc-1234abcd.local.";
    std::vector<std::uint8_t> other_srv = {0, 0, 0, 0, 0x1F, 0x90};
    append_name(other_srv, DnsName::from_dotted(host));
    std::vector<std::uint8_t> pointer_target;
    append_name(pointer_target, DnsName::from_dotted(host));
    std::vector<std::uint8_t> nsec;
    append_name(nsec, DnsName::from_dotted(instance));
    nsec.insert(nsec.end(), {0, 1, 0x40});
    // Class 3 instead of IN: the name and type match, but the class does not.
    ResourceRecord chaos_txt = record(instance, rr_type::txt, {3, 'x', '=', 'y'});
    chaos_txt.klass = 3;
    struct Case {
        const char* what;
        ResourceRecord theirs;
        bool instance_taken;
        bool host_taken;
    };
    // The last six cases carry data the reader drops on the way in, so those records never reach
    // the responder. "our address" matches our data exactly, so it is no conflict either.
    const Case cases[] = {
        {"TXT of the instance, other data", record(instance, rr_type::txt, {3, 'x', '=', 'y'}),
         true, false},
        {"SRV of the instance, other port", record(instance, rr_type::srv, other_srv), true, false},
        {"A of the host, other address", record(host, rr_type::a, {192, 168, 1, 99}), false, true},
        {"AAAA of the host, other address",
         record(host, rr_type::aaaa, std::vector<std::uint8_t>(16, 9)), false, true},
        {"A under the instance name", record(instance, rr_type::a, {192, 168, 1, 99}), false,
         false},
        {"PTR under the instance name", record(instance, rr_type::ptr, pointer_target), false,
         false},
        {"NSEC under the instance name", record(instance, rr_type::nsec, nsec), false, false},
        {"TXT under the host name", record(host, rr_type::txt, {3, 'x', '=', 'y'}), false, false},
        {"TXT of the instance in another class", chaos_txt, false, false},
        {"A of the host, our address", record(host, rr_type::a, {192, 168, 1, 10}), false, false},
        {"A of the host, 2 bytes", record(host, rr_type::a, {192, 168}), false, false},
        {"empty A of the host", record(host, rr_type::a, {}), false, false},
        {"AAAA of the host, 20 bytes",
         record(host, rr_type::aaaa, std::vector<std::uint8_t>(20, 9)), false, false},
        {"TXT of the instance, string past the data", record(instance, rr_type::txt, {9, 'x'}),
         false, false},
        {"SRV of the instance, too short", record(instance, rr_type::srv, {0, 0, 0, 0, 0x1F}),
         false, false},
        {"NSEC of the instance, bitmap of length 0", record(instance, rr_type::nsec, {0, 0, 0}),
         false, false},
    };
    for (const auto& c : cases) {
        // While probing, a conflict renames at once.
        start_afresh();
        run_until(t0 + 300ms);
        deliver(response({c.theirs}), peer());
        EXPECT_EQ(responder_.names().instance == "Studio PC (2)", c.instance_taken) << c.what;
        EXPECT_EQ(responder_.names().host.dotted() == "nolt-studio-pc-1234abcd-2.local.",
                  c.host_taken)
            << c.what;

        // Once announced, a conflict sends the names back to probing; anything else is answered
        // as before.
        start_afresh();
        announce();
        run_until(now_ + 2s);
        deliver(response({c.theirs}), peer());
        const bool taken = c.instance_taken || c.host_taken;
        EXPECT_EQ(responder_.phase(), taken ? Responder::Phase::probing : Responder::Phase::running)
            << c.what;
        if (taken)
            continue;
        // The SRV query is unique and goes out on delivery. It is the only answer logged, because
        // announce cleared the log and their response drew no reply.
        deliver(query(instance, rr_type::srv), peer());
        EXPECT_EQ(answered_types(), std::vector<std::uint16_t>{rr_type::srv}) << c.what;
    }
}

// A query with the TC bit is answered 400-500 ms later, with the known answers of the packets
// that followed it from the same asker.
TEST_F(ResponderTest, ATruncatedQueryWaitsForTheKnownAnswersThatFollow) {
    const char* instance = "Studio PC._nolt._tcp.local.";
    struct Packet {
        std::uint8_t source;
        bool truncated;
        bool asks;
        std::vector<std::uint16_t> knows; // types of our instance's records, full TTL
    };
    struct Case {
        const char* what;
        std::vector<Packet> packets; // 50 ms apart
        std::vector<std::uint16_t> answers;
    };
    // Only known answers from the asker that sent the truncated query count. The first case shows
    // that the wait applies even when nothing follows.
    const Case cases[] = {
        {"nothing follows", {{20, true, true, {}}}, {rr_type::srv, rr_type::txt}},
        {"the next packet knows the TXT",
         {{20, true, true, {}}, {20, false, false, {rr_type::txt}}},
         {rr_type::srv}},
        {"two more packets know both",
         {{20, true, true, {}},
          {20, true, false, {rr_type::srv}},
          {20, false, false, {rr_type::txt}}},
         {}},
        {"another asker's known answers do not count",
         {{20, true, true, {}}, {21, false, false, {rr_type::srv, rr_type::txt}}},
         {rr_type::srv, rr_type::txt}},
    };
    for (const auto& c : cases) {
        start_afresh();
        announce();
        run_until(now_ + 2s);
        const Time asked = now_;
        for (const auto& packet : c.packets) {
            // A packet that does not ask is an empty message carrying only known answers.
            // published() gives them our current data and full TTL.
            Message message = packet.asks ? query(instance, rr_type::any) : Message{};
            if (packet.truncated)
                message.flags |= flags::truncated;
            for (std::uint16_t type : packet.knows)
                message.answers.push_back(published(type));
            deliver(message, peer(mdns_port, packet.source));
            run_until(now_ + 50ms);
        }
        // One second after the question leaves room for the 400 to 500 ms wait and the answer that
        // ends it.
        run_until(asked + 1s);
        EXPECT_EQ(answered_types(), c.answers) << c.what;
        if (c.answers.empty())
            continue;
        EXPECT_GE(sent_[0].at - asked, 400ms) << c.what;
        EXPECT_LE(sent_[0].at - asked, 500ms) << c.what;
    }
}

TEST_F(ResponderTest, TruncatedQueriesHoldBackAtMostThirtyTwoAskers) {
    // Thirty-two truncated service-enumeration queries from different sources fill the held
    // askers. A 33rd truncated query, for the SRV, is answered on delivery instead of being held.
    // The 32 held queries end in a single PTR answer within the second that follows.
    announce();
    run_until(now_ + 2s);
    for (std::uint8_t source = 100; source < 132; ++source) {
        Message asked = query("_services._dns-sd._udp.local.", rr_type::ptr);
        asked.flags |= flags::truncated;
        deliver(asked, peer(mdns_port, source));
    }
    Message asked = query("Studio PC._nolt._tcp.local.", rr_type::srv);
    asked.flags |= flags::truncated;
    deliver(asked, peer(mdns_port, 200));
    EXPECT_EQ(answered_types(), std::vector<std::uint16_t>{rr_type::srv});
    run_until(now_ + 1s);
    EXPECT_EQ(answered_types(), (std::vector<std::uint16_t>{rr_type::srv, rr_type::ptr}));
}

// An answer of ours still waiting is dropped when another responder multicasts the same record
// with at least our TTL after the question came. A copy sent to us alone reached no asker.
TEST_F(ResponderTest, AnAnswerAnotherResponderMulticastFirstIsNotRepeated) {
    struct Case {
        const char* what;
        bool heard_first; // their answer before the question
        bool truncated;
        std::uint32_t their_ttl;
        bool other_data;
        Destination their_to;
        bool answered;
    };
    constexpr auto group = Destination::group;
    constexpr auto unicast = Destination::unicast;
    // Their answer comes 10 ms after a plain question, inside a shared answer's 20 to 120 ms wait,
    // or 200 ms after a truncated one, inside its 400 to 500 ms wait. Only a multicast with our
    // data and a TTL of 4500 or more, heard after the question, drops our PTR.
    const Case cases[] = {
        {"full TTL", false, false, 4500, false, group, false},
        {"a longer TTL", false, false, 9000, false, group, false},
        {"a shorter TTL", false, false, 4499, false, group, true},
        {"a goodbye", false, false, 0, false, group, true},
        {"other data", false, false, 4500, true, group, true},
        {"heard before the question", true, false, 4500, false, group, true},
        {"while a truncated query waits", false, true, 4500, false, group, false},
        {"sent to us alone", false, false, 4500, false, unicast, true},
        {"a longer TTL sent to us alone", false, false, 9000, false, unicast, true},
        {"sent to us alone while a truncated query waits", false, true, 4500, false, unicast, true},
    };
    for (const auto& c : cases) {
        start_afresh();
        announce();
        run_until(now_ + 2s);
        ResourceRecord theirs = published(rr_type::ptr);
        theirs.ttl = c.their_ttl;
        if (c.other_data)
            theirs.rdata = [] {
                std::vector<std::uint8_t> rdata;
                append_name(rdata, DnsName::from_dotted("Other PC._nolt._tcp.local."));
                return rdata;
            }();
        Message asked = query("_nolt._tcp.local.", rr_type::ptr);
        if (c.truncated)
            asked.flags |= flags::truncated;
        if (c.heard_first)
            deliver(response({theirs}), peer(mdns_port, 30), c.their_to);
        deliver(asked, peer());
        run_until(now_ + (c.truncated ? 200ms : 10ms));
        if (!c.heard_first)
            deliver(response({theirs}), peer(mdns_port, 30), c.their_to);
        run_until(now_ + 1s);
        EXPECT_EQ(answered_types() == std::vector<std::uint16_t>{rr_type::ptr}, c.answered)
            << c.what;
        // A PTR is shared, so another device's copy, even with other data, causes no conflict in
        // any of these cases.
        EXPECT_EQ(responder_.phase(), Responder::Phase::running) << c.what;
    }
}

// A truncated query's follow-up packets may carry any records; only those equal (name, type,
// class and data) to one we would send can hold an answer back, and only those are kept.
TEST_F(ResponderTest, KnownAnswersAreKeptOnlyWhenTheyMatchARecordWeWouldSend) {
    const DnsName instance = responder_.names().instance_name();
    const DnsName host = responder_.names().host;
    // The NSEC the responder itself builds for a name and its types, at the host record TTL.
    auto nsec = [](const DnsName& name, std::vector<std::uint16_t> types) {
        return negative_record(name, types, host_record_ttl).record;
    };
    auto other_data = [](ResourceRecord record) {
        // Flips the lowest bit of the last data byte, giving data of the same length that differs.
        record.rdata.back() ^= 1;
        return record;
    };
    auto renamed = [](ResourceRecord record, const char* name) {
        record.name = DnsName::from_dotted(name);
        return record;
    };
    auto other_class = [](ResourceRecord record) {
        record.klass = 3;
        return record;
    };
    struct Case {
        const char* what;
        ResourceRecord known;
        bool kept;
    };
    const Case cases[] = {
        {"our pointer", published(rr_type::ptr), true},
        {"our SRV", published(rr_type::srv), true},
        {"our address", published(rr_type::a), true},
        {"our pointer at another TTL",
         [&] {
             auto r = published(rr_type::ptr);
             r.ttl = 1;
             return r;
         }(),
         true},
        {"the NSEC we give for the instance", nsec(instance, {rr_type::srv, rr_type::txt}), true},
        {"the NSEC we give for the host", nsec(host, {rr_type::a, rr_type::aaaa}), true},
        {"our SRV with other data", other_data(published(rr_type::srv)), false},
        {"our TXT with other data", other_data(published(rr_type::txt)), false},
        {"our pointer in another class", other_class(published(rr_type::ptr)), false},
        {"an NSEC of the instance with other types", nsec(instance, {rr_type::a}), false},
        {"an NSEC of the host with other types", nsec(host, {rr_type::a}), false},
        {"an NSEC of another name", nsec(DnsName::from_dotted("other.local."), {rr_type::a}),
         false},
        {"our SRV under another name", renamed(published(rr_type::srv), "Other._nolt._tcp.local."),
         false},
    };
    // Each case sends a truncated enumeration query, then one more truncated packet from the same
    // asker carrying a single known answer; held_known_answers counts what was kept. A different
    // TTL still matches, because matching looks only at name, type, class and data.
    for (const Case& c : cases) {
        start_afresh();
        announce();
        Message asked = query("_services._dns-sd._udp.local.", rr_type::ptr);
        asked.flags |= flags::truncated;
        deliver(asked, peer());
        Message follow_up;
        follow_up.flags |= flags::truncated;
        follow_up.answers.push_back(c.known);
        deliver(follow_up, peer());
        EXPECT_EQ(responder_.held_known_answers(), c.kept ? 1u : 0u) << c.what;
    }

    // A follow-up packet full of records of our names with made-up data holds nothing.
    start_afresh();
    announce();
    Message asked = query("_nolt._tcp.local.", rr_type::ptr);
    asked.flags |= flags::truncated;
    deliver(asked, peer());
    Message pile;
    pile.flags |= flags::truncated;
    // 500 NSECs of the instance, each with two extra bytes taken from the counter, so no two are
    // alike and none equals ours. Only the real PTR after them should be kept.
    for (std::uint16_t i = 0; i < 500; ++i) {
        ResourceRecord made_up = nsec(instance, {rr_type::srv, rr_type::txt});
        made_up.rdata.push_back(static_cast<std::uint8_t>(i));
        made_up.rdata.push_back(static_cast<std::uint8_t>(i >> 8));
        pile.answers.push_back(made_up);
    }
    pile.answers.push_back(published(rr_type::ptr));
    // Handed straight to the responder, without the wire round trip and its collect, so all 501
    // answers arrive as built.
    responder_.on_datagram(pile, peer(), Destination::group, now_);
    EXPECT_EQ(responder_.held_known_answers(), 1u);
    // The pointer the asker holds is not sent; the rest waits for the wait to end as ever.
    run_until(now_ + 1s);
    EXPECT_EQ(answered_types(), (std::vector<std::uint16_t>{}));
}

TEST_F(ResponderTest, ShuttingDownSaysGoodbyeForEverythingAnnounced) {
    // After announcing, there is one multicast goodbye per address family, each carrying all six
    // announced records at TTL 0. After that, queries draw nothing and no wakeup remains.
    announce();
    responder_.shut_down(now_);
    collect(now_);
    ASSERT_EQ(sent_.size(), 2u);
    for (const auto& s : sent_) {
        EXPECT_FALSE(s.out.unicast_to);
        EXPECT_EQ(s.message.answers.size(), 6u);
        for (const auto& record : s.message.answers)
            EXPECT_EQ(record.ttl, 0u);
    }
    sent_.clear();
    deliver(query("_nolt._tcp.local.", rr_type::ptr), peer());
    run_until(now_ + 5s);
    EXPECT_TRUE(sent_.empty());
    EXPECT_FALSE(responder_.next_wakeup());
}

TEST_F(ResponderTest, ShuttingDownBeforeAnnouncingSendsNothing) {
    // Mid-probe nothing has been announced, so there is nothing to say goodbye for.
    run_until(t0 + 300ms);
    sent_.clear();
    responder_.shut_down(now_);
    run_until(now_ + 5s);
    EXPECT_TRUE(sent_.empty());
}

TEST_F(ResponderTest, AddressChangesSayGoodbyeToTheOldAndProbeAgain) {
    // Only the IPv4 address changes, so the goodbye carries just the old A. The responder probes
    // again, and the A at index 4 of its new announcement holds the new address.
    announce();
    NetworkInterface changed = eth0();
    changed.addresses[0].bytes[3] = 11; // 192.168.1.10 becomes .11
    std::sort(changed.addresses.begin(), changed.addresses.end());
    responder_.set_interfaces({changed}, now_);
    collect(now_);
    ASSERT_FALSE(sent_.empty());
    const auto& goodbye = sent_[0].message;
    ASSERT_EQ(goodbye.answers.size(), 1u);
    EXPECT_EQ(goodbye.answers[0].rdata, (std::vector<std::uint8_t>{192, 168, 1, 10}));
    EXPECT_EQ(goodbye.answers[0].ttl, 0u);
    EXPECT_EQ(responder_.phase(), Responder::Phase::probing);
    sent_.clear();
    run_until(now_ + 5s);
    EXPECT_EQ(responder_.phase(), Responder::Phase::running);
    EXPECT_EQ(sent_.back().message.answers[4].rdata, (std::vector<std::uint8_t>{192, 168, 1, 11}));
}

TEST_F(ResponderTest, DatagramsFromUnknownInterfacesAndOtherOpcodesAreIgnored) {
    // Interface 9 is not among those given to set_interfaces. 5 << 11 puts 5 into the header's
    // opcode field (bits 11 to 14), where a standard query has 0. Neither message draws an answer
    // within 500 ms.
    announce();
    run_until(now_ + 2s);
    Endpoint elsewhere = peer();
    elsewhere.interface = 9;
    deliver(query("_nolt._tcp.local.", rr_type::ptr), elsewhere);
    Message update = query("_nolt._tcp.local.", rr_type::ptr);
    update.flags = 5 << 11;
    deliver(update, peer());
    run_until(now_ + 500ms);
    EXPECT_TRUE(sent_.empty());
}

} // namespace
} // namespace nolt::mdns
