#pragma once
// The responder's decisions, free of sockets and clocks: what to send, where and when, given
// the datagrams that arrive, the interfaces the PC has and the time. Probing, announcing,
// answering (unicast or multicast, at most one multicast of a record per interface a second),
// known-answer and duplicate-answer suppression, the wait after a truncated query, conflicts
// and goodbyes follow RFC 6762.

#include "net/mdns/dns_message.h"
#include "net/mdns/network_interface.h"
#include "net/mdns/service_records.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace nolt::mdns {

constexpr std::uint16_t mdns_port = 5353;

struct Outgoing {
    int interface = 0;
    Family family = Family::ipv4;
    std::optional<Endpoint> unicast_to; // the multicast group when empty
    std::vector<std::uint8_t> datagram;
};

class Responder {
  public:
    using Time = std::chrono::steady_clock::time_point;
    enum class Phase { probing, announcing, running, stopped };

    // `seed` drives the random delays RFC 6762 asks for.
    Responder(ServiceNames names, std::uint32_t seed, Time now);

    void set_interfaces(std::vector<NetworkInterface> interfaces, Time now);
    // `to` is the datagram's destination, read from the packet itself: only a response sent to
    // the group reached the askers, so only such a one can stand for an answer of ours.
    void on_datagram(const Message& message, const Endpoint& from, Destination to, Time now);
    void on_timer(Time now);
    // Goodbyes (TTL 0) for everything announced; nothing is sent afterwards.
    void shut_down(Time now);

    std::vector<Outgoing> take_outgoing();
    // Known answers held by the truncated queries that wait for their follow-up packets.
    std::size_t held_known_answers() const;
    std::optional<Time> next_wakeup() const;

    Phase phase() const { return phase_; }
    const ServiceNames& names() const { return names_; }

  private:
    // What a query asks and what the asker holds already; one truncated query collects the
    // packets of known answers that follow it.
    struct Query {
        std::uint16_t id = 0;
        std::vector<Question> questions;
        std::map<std::string, std::uint32_t> known; // record key: the asker's TTL
        bool probe = false;
        std::uint64_t since = 0; // arrival number of its first packet
        bool waited = false;     // held back already, for the packets after a truncated one
    };
    // A truncated query waiting for the packets that follow it from the same asker.
    struct Deferred {
        Time due;
        Endpoint from;
        Query query;
    };
    struct Pending {
        Time due;
        std::map<std::string, std::uint64_t> keys; // record key: arrival of the first query
        std::vector<ResourceRecord> negatives;     // NSEC answers, made for the question
        bool probe_defence = false;
    };
    enum class Owned { none, instance, host };
    using Source = std::tuple<int, Family, std::array<std::uint8_t, 16>, std::uint16_t>;

    const NetworkInterface* find_interface(int index) const;
    // Built once per interface and set of names.
    const std::vector<PublishedRecord>& records_on(const NetworkInterface& interface) const;
    Owned owned_name(const DnsName& name) const;
    bool is_ours(const ResourceRecord& record) const;
    // Ours, or the NSEC we would give for one of our names on some interface.
    bool would_send(const ResourceRecord& record) const;
    // The NSEC record listing the types `name` (one of ours) has on `interface`.
    PublishedRecord negative_for(const DnsName& name, const NetworkInterface& interface) const;
    Owned conflicting(const ResourceRecord& record) const;

    void handle_response(const Message& message, const NetworkInterface& interface, Family family,
                         Destination to, Time now);
    void note_heard(const ResourceRecord& record, const NetworkInterface& interface, Family family);
    void handle_probe_while_probing(const Message& message, const NetworkInterface& interface,
                                    Time now);
    bool defer_truncated(const Message& message, const Endpoint& from, Time now);
    void add_to_query(Query& query, const Message& message, std::size_t max_questions) const;
    void answer_deferred(Time now);
    void answer(const Query& query, const NetworkInterface& interface, const Endpoint& from,
                Time now);
    void conflict(Owned which, Time now);
    void restart_probing(Time at);

    void send_probes(Time now);
    void send_announcements(Time now);
    void send_goodbyes(const NetworkInterface& interface, std::vector<PublishedRecord> records);
    void add_negative_answer(const Question& question, const Query& query,
                             const NetworkInterface& interface, bool legacy,
                             std::vector<ResourceRecord>& unicast,
                             std::vector<ResourceRecord>& multicast) const;
    void send_unicast(const Query& query, const Endpoint& to,
                      const std::vector<ResourceRecord>& answers, bool legacy);
    void schedule_multicast(const NetworkInterface& interface, Family family,
                            const std::vector<ResourceRecord>& answers, const Query& query,
                            Time now);
    void flush_pending(Time now);
    void multicast(int interface, Family family, const Message& message);
    bool multicast_recently(int interface, Family family, const std::string& key,
                            std::chrono::milliseconds within, Time now) const;
    bool heard_since(int interface, Family family, const std::string& key,
                     std::uint64_t since) const;

    std::chrono::milliseconds random_delay(int low_ms, int high_ms);

    ServiceNames names_;
    std::string base_instance_;
    std::string base_host_label_;
    int instance_number_ = 1;
    int host_number_ = 1;

    std::vector<NetworkInterface> interfaces_;
    Phase phase_ = Phase::probing;
    int probes_sent_ = 0;
    int announcements_sent_ = 0;
    Time next_step_;
    std::deque<Time> conflicts_;

    // Every datagram gets the next number, so "after that query" needs no clock.
    std::uint64_t arrivals_ = 0;
    std::map<std::tuple<int, Family, std::string>, Time> last_multicast_;
    // Records of ours that another responder multicast with at least our TTL: when.
    std::map<std::tuple<int, Family, std::string>, std::uint64_t> heard_;
    std::map<Source, Deferred> deferred_;
    std::map<std::pair<int, Family>, Pending> pending_;
    std::vector<Outgoing> outgoing_;
    std::mt19937 random_;
    mutable std::map<int, std::vector<PublishedRecord>> records_cache_;
};

} // namespace nolt::mdns
