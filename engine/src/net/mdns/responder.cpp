/*
 * Implements the mDNS responder as logic without I/O. It takes datagrams, interface lists and
 * clock times, and queues encoded datagrams in outgoing_ for the caller to send. The phase runs
 * from probing to announcing to running; conflicts and interface changes go back to probing, and
 * shut_down ends in stopped. Queries are answered per interface either at once by unicast or
 * through pending_, a batch per interface and family that flush_pending sends when due. Truncated
 * queries collect in deferred_ until their known answers are in. arrivals_ counts datagrams so
 * heard_ and pending keys can tell which response came after which question.
 */
#include "net/mdns/responder.h"

#include "net/mdns/dns_writer.h"

#include <algorithm>

namespace nolt::mdns {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// on_timer sends three probes 250 ms apart, then two announcements one second apart.
constexpr int probe_count = 3;
constexpr milliseconds probe_interval{250};
constexpr int announcement_count = 2;
constexpr seconds announcement_interval{1};
// A record multicast on an interface and family is held back for this long, or for 250 ms when a
// probe asked for it.
constexpr milliseconds multicast_interval{1000};
constexpr milliseconds probe_defence_interval{250};
constexpr seconds lost_tiebreak_wait{1};
// More conflicts than this within ten seconds: wait five before probing again.
constexpr std::size_t conflict_burst = 15;
constexpr seconds conflict_window{10};
constexpr seconds conflict_backoff{5};
// Legacy unicast replies carry TTLs of at most 10 seconds.
constexpr std::uint32_t legacy_ttl_cap = 10;
// A truncated query is answered this long after it came, when its known answers are in.
constexpr int truncated_wait_low_ms = 400;
constexpr int truncated_wait_high_ms = 500;
// Bounds on what truncated queries may hold back: sources waiting, questions each.
constexpr std::size_t max_deferred_queries = 32;
constexpr std::size_t max_deferred_questions = 64;
constexpr std::uint16_t response_flags = flags::response | flags::authoritative;

// ANY matches every type.
bool type_matches(std::uint16_t asked, std::uint16_t type) {
    return asked == rr_type::any || asked == type;
}

bool class_matches(std::uint16_t asked) {
    return asked == class_in || asked == class_any;
}

std::vector<Family> families_of(const NetworkInterface& interface) {
    std::vector<Family> families;
    for (Family family : {Family::ipv4, Family::ipv6})
        if (interface.has(family))
            families.push_back(family);
    return families;
}

// Ascending by class, type and data, as the simultaneous-probe tiebreak compares them.
std::vector<std::tuple<std::uint16_t, std::uint16_t, std::vector<std::uint8_t>>>
tiebreak_order(const std::vector<ResourceRecord>& records) {
    std::vector<std::tuple<std::uint16_t, std::uint16_t, std::vector<std::uint8_t>>> sorted;
    for (const auto& record : records)
        sorted.emplace_back(record.klass, record.type, record.rdata);
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Whether the asker holds `record` for at least half its lifetime.
bool known_to_asker(const std::map<std::string, std::uint32_t>& known, const std::string& key,
                    const ResourceRecord& record) {
    // Widened to 64 bits so doubling the TTL cannot overflow. Example: our TTL is 120; a known TTL
    // of 60 gives 120 >= 120 and suppresses the answer, while 59 gives 118 and does not.
    auto found = known.find(key);
    return found != known.end() && 2 * std::uint64_t{found->second} >= record.ttl;
}

bool contains_key(const std::vector<ResourceRecord>& records, const std::string& key) {
    return std::any_of(records.begin(), records.end(),
                       [&](const ResourceRecord& r) { return record_key(r) == key; });
}

} // namespace

// The base names are kept so each rename numbers from the original name rather than from the last
// rename. The first probe waits a random 0 to 250 ms.
Responder::Responder(ServiceNames names, std::uint32_t seed, Time now)
    : names_(std::move(names)), random_(seed) {
    base_instance_ = names_.instance;
    base_host_label_ = names_.host.labels.front();
    restart_probing(now + random_delay(0, 250));
}

std::chrono::milliseconds Responder::random_delay(int low_ms, int high_ms) {
    std::uniform_int_distribution<int> pick(low_ms, high_ms);
    return milliseconds(pick(random_));
}

// pending_, deferred_ and heard_ are cleared because they refer to records that may change.
// last_multicast_ and conflicts_ are kept, so rate limits and the conflict count carry over.
void Responder::restart_probing(Time at) {
    phase_ = Phase::probing;
    probes_sent_ = 0;
    announcements_sent_ = 0;
    next_step_ = at;
    pending_.clear();
    deferred_.clear();
    heard_.clear();
}

const NetworkInterface* Responder::find_interface(int index) const {
    auto found = std::find_if(interfaces_.begin(), interfaces_.end(),
                              [index](const auto& interface) { return interface.index == index; });
    return found == interfaces_.end() ? nullptr : &*found;
}

// Filled lazily per interface index. Both set_interfaces and a rename clear the cache, because the
// records depend on the names and the interface's addresses.
const std::vector<PublishedRecord>& Responder::records_on(const NetworkInterface& interface) const {
    auto found = records_cache_.find(interface.index);
    if (found == records_cache_.end())
        found = records_cache_.emplace(interface.index, service_records(names_, interface)).first;
    return found->second;
}

Responder::Owned Responder::owned_name(const DnsName& name) const {
    if (name == names_.instance_name())
        return Owned::instance;
    if (name == names_.host)
        return Owned::host;
    return Owned::none;
}

// A record of another device is a conflict only when it has the name, type and class of one of
// our unique records with other data.
Responder::Owned Responder::conflicting(const ResourceRecord& record) const {
    // The same name with the same data has the same key, so is_ours filters out an echo of our own
    // record even if it was published on another interface. Every interface is scanned because the
    // names are shared.
    const Owned which = owned_name(record.name);
    if (which == Owned::none || is_ours(record))
        return Owned::none;
    for (const auto& interface : interfaces_)
        for (const auto& published : records_on(interface))
            if (published.unique && published.record.type == record.type &&
                published.record.klass == record.klass && published.record.name == record.name)
                return which;
    return Owned::none;
}

bool Responder::is_ours(const ResourceRecord& record) const {
    const std::string key = record_key(record);
    for (const auto& interface : interfaces_)
        for (const auto& published : records_on(interface))
            if (published.key == key)
                return true;
    return false;
}

// Lists the types this interface publishes under the name; negative_record builds from them the
// record saying which types exist.
PublishedRecord Responder::negative_for(const DnsName& name,
                                        const NetworkInterface& interface) const {
    std::vector<std::uint16_t> present;
    for (const auto& candidate : records_on(interface))
        if (candidate.record.name == name)
            present.push_back(candidate.record.type);
    return negative_record(name, present, host_record_ttl);
}

// Decides which known answers are worth keeping: our published records, or a negative record equal
// to one we would build on some interface.
bool Responder::would_send(const ResourceRecord& record) const {
    if (is_ours(record))
        return true;
    if (record.type != rr_type::nsec || owned_name(record.name) == Owned::none)
        return false;
    const std::string key = record_key(record);
    return std::any_of(interfaces_.begin(), interfaces_.end(), [&](const auto& interface) {
        return negative_for(record.name, interface).key == key;
    });
}

// An equal list changes nothing, so a netlink notice that leaves the interfaces as they were does
// not restart probing.
void Responder::set_interfaces(std::vector<NetworkInterface> interfaces, Time now) {
    if (interfaces == interfaces_)
        return;
    if (phase_ == Phase::announcing || phase_ == Phase::running) {
        // Addresses that went away from an interface that stays: say goodbye to them.
        for (const auto& old : interfaces_) {
            auto still = std::find_if(interfaces.begin(), interfaces.end(),
                                      [&](const auto& i) { return i.index == old.index; });
            if (still == interfaces.end())
                continue;
            // Only interfaces still present get goodbyes; the families come from the new list
            // through *still.
            NetworkInterface gone = old;
            std::erase_if(gone.addresses, [&](const InterfaceAddress& address) {
                return std::find(still->addresses.begin(), still->addresses.end(), address) !=
                       still->addresses.end();
            });
            if (gone.addresses.empty())
                continue;
            send_goodbyes(*still, address_records(names_, gone));
        }
    }
    interfaces_ = std::move(interfaces);
    records_cache_.clear();
    // A stopped responder stays stopped when interfaces change.
    if (phase_ != Phase::stopped)
        restart_probing(now + random_delay(0, 250)); // a changed network is probed anew
}

// arrivals_ is counted before any filtering, so every datagram moves the ordering used by heard_
// and pending keys. Datagrams from unknown interfaces and with a non-zero opcode are dropped.
void Responder::on_datagram(const Message& message, const Endpoint& from, Destination to,
                            Time now) {
    if (phase_ == Phase::stopped)
        return;
    ++arrivals_;
    const NetworkInterface* interface = find_interface(from.interface);
    if (interface == nullptr || (message.flags & flags::opcode_mask) != 0)
        return;
    if (message.is_response()) {
        // Responses come from port 5353 only; anything else is not an mDNS responder.
        if (from.port == mdns_port)
            handle_response(message, *interface, from.family, to, now);
        return;
    }
    // While probing, a query is only checked for a simultaneous probe of our names; nothing is
    // answered.
    if (phase_ == Phase::probing) {
        handle_probe_while_probing(message, *interface, now);
        return;
    }
    if (defer_truncated(message, from, now))
        return;
    Query query;
    query.id = message.id;
    // Only responses heard after this datagram can hold its multicast answers back.
    query.since = arrivals_;
    // Passing the message's own question count keeps every question.
    add_to_query(query, message, message.questions.size());
    answer(query, *interface, from, now);
    flush_pending(now);
}

// Records are noted as heard only when the response went to the group. Any response from port 5353
// is checked for conflicts. Processing stops at the first conflict, because conflict() restarts
// probing and clears state.
void Responder::handle_response(const Message& message, const NetworkInterface& interface,
                                Family family, Destination to, Time now) {
    const auto sections = {&message.answers, &message.authorities, &message.additionals};
    // A goodbye (TTL 0) releases a name; it neither claims one nor answers for us. A response
    // sent to this host alone reached no asker, so it answers nothing for us either.
    if (to == Destination::group)
        for (const auto* section : sections)
            for (const auto& record : *section)
                if (record.ttl != 0)
                    note_heard(record, interface, family);
    // Goodbyes are skipped here as well, so a departing device's TTL 0 record never counts as a
    // conflict.
    for (const auto* section : sections) {
        for (const auto& record : *section) {
            if (record.ttl == 0)
                continue;
            if (Owned which = conflicting(record); which != Owned::none) {
                conflict(which, now);
                return;
            }
        }
    }
}

void Responder::note_heard(const ResourceRecord& record, const NetworkInterface& interface,
                           Family family) {
    // Another responder multicast one of our records with no shorter a lifetime than ours: the
    // askers have it, and an answer of ours still waiting for it would only repeat it.
    const std::string key = record_key(record);
    // heard_ is keyed by interface, family and record key, and stores the arrival count of this
    // response.
    for (const auto& published : records_on(interface))
        if (published.key == key && record.ttl >= published.record.ttl)
            heard_[{interface.index, family, key}] = arrivals_;
}

// The asker is identified by interface, family, address and port. A new entry needs the truncated
// flag and fewer than 32 entries already waiting; later packets from the same asker join the entry
// whether or not they are truncated.
bool Responder::defer_truncated(const Message& message, const Endpoint& from, Time now) {
    const Source source{from.interface, from.family, from.address, from.port};
    auto found = deferred_.find(source);
    if (found == deferred_.end()) {
        // More truncated queries than this at once are answered without the wait.
        if ((message.flags & flags::truncated) == 0 || deferred_.size() >= max_deferred_queries)
            return false;
        // The wait is a random 400 to 500 ms. waited makes schedule_multicast send the answer
        // without a further random delay.
        Deferred deferred{.due = now + random_delay(truncated_wait_low_ms, truncated_wait_high_ms),
                          .from = from,
                          .query = {}};
        deferred.query.id = message.id;
        deferred.query.since = arrivals_;
        deferred.query.waited = true;
        found = deferred_.emplace(source, std::move(deferred)).first;
    }
    // The packets that follow carry more known answers, and sometimes more questions.
    add_to_query(found->second.query, message, max_deferred_questions);
    return true;
}

void Responder::add_to_query(Query& query, const Message& message,
                             std::size_t max_questions) const {
    // A deferred query keeps at most 64 questions across all its packets.
    for (const auto& question : message.questions) {
        if (query.questions.size() >= max_questions)
            break;
        query.questions.push_back(question);
    }
    // Only a known answer equal to a record we would send can hold an answer back, so only
    // those are kept: whatever else the follow-up packets carry costs nothing to hold.
    for (const auto& record : message.answers) {
        // Known answers that would_send rejects can never suppress anything, so they are not
        // stored.
        if (!would_send(record))
            continue;
        // The largest TTL seen for a key is kept, since that is what decides suppression.
        auto& ttl = query.known[record_key(record)];
        ttl = std::max(ttl, record.ttl);
    }
    // A non-empty authority section marks a probe, which shortens the multicast hold-back from 1 s
    // to 250 ms.
    query.probe = query.probe || !message.authorities.empty();
}

// The entry is copied out before erase, which returns the next iterator. A query whose interface
// has gone is dropped.
void Responder::answer_deferred(Time now) {
    for (auto it = deferred_.begin(); it != deferred_.end();) {
        if (it->second.due > now) {
            ++it;
            continue;
        }
        const Deferred deferred = std::move(it->second);
        it = deferred_.erase(it);
        if (const NetworkInterface* interface = find_interface(deferred.from.interface))
            answer(deferred.query, *interface, deferred.from, now);
    }
}

// conflicts_ is a ten-second sliding window. Example: a sixteenth conflict in the window gives 16
// > 15, so the next probe starts five seconds later.
void Responder::conflict(Owned which, Time now) {
    while (!conflicts_.empty() && now - conflicts_.front() > conflict_window)
        conflicts_.pop_front();
    conflicts_.push_back(now);
    Time next = conflicts_.size() > conflict_burst ? now + conflict_backoff : now;
    // Outside probing, the name is probed again unchanged; only a conflict during probing renames.
    if (phase_ != Phase::probing) {
        // An announced name someone else answers for: probe it again before renaming.
        restart_probing(next);
        return;
    }
    // Only the conflicting name gets the next number. The cache is cleared because every record
    // carries the names.
    if (which == Owned::instance)
        names_.instance = numbered_instance(base_instance_, ++instance_number_);
    else
        names_.host.labels.front() = numbered_host_label(base_host_label_, ++host_number_);
    records_cache_.clear();
    restart_probing(next);
}

// Only our names that the probe asks about and that have authority records under them are
// compared.
void Responder::handle_probe_while_probing(const Message& message,
                                           const NetworkInterface& interface, Time now) {
    for (const DnsName& ours : {names_.instance_name(), names_.host}) {
        const bool asked = std::any_of(message.questions.begin(), message.questions.end(),
                                       [&](const Question& q) { return q.name == ours; });
        if (!asked)
            continue;
        std::vector<ResourceRecord> theirs;
        for (const auto& record : message.authorities)
            if (record.name == ours)
                theirs.push_back(record);
        if (theirs.empty())
            continue;
        std::vector<ResourceRecord> mine;
        for (const auto& published : records_on(interface))
            if (published.unique && published.record.name == ours)
                mine.push_back(published.record);
        // Sorted (class, type, data) lists compare lexicographically. If ours is smaller we lose
        // and probe again after one second without renaming. Equal lists (our own probe) and
        // larger ones are ignored.
        auto their_order = tiebreak_order(theirs);
        auto my_order = tiebreak_order(mine);
        // Equal data is our own probe coming back; the lexicographically later side wins.
        if (my_order < their_order) {
            restart_probing(now + lost_tiebreak_wait);
            return;
        }
    }
}

// A question must be class IN or ANY, and each matching record is chosen once. A record is skipped
// when the asker already knows it.
void Responder::answer(const Query& query, const NetworkInterface& interface, const Endpoint& from,
                       Time now) {
    // A source port other than 5353 marks a legacy resolver, which gets every answer by unicast.
    const bool legacy = from.port != mdns_port;
    std::vector<ResourceRecord> unicast;
    std::vector<ResourceRecord> multicast;
    const auto& published = records_on(interface);
    for (const auto& question : query.questions) {
        if (!class_matches(question.klass))
            continue;
        for (const auto& candidate : published) {
            const ResourceRecord& record = candidate.record;
            if (!(record.name == question.name) || !type_matches(question.type, record.type))
                continue;
            const std::string& key = candidate.key;
            if (known_to_asker(query.known, key, record) || contains_key(unicast, key) ||
                contains_key(multicast, key))
                continue;
            // A question asking for unicast gets unicast only if the record was multicast here
            // within a quarter of its TTL; otherwise the record is multicast so other caches
            // refresh. Example: TTL 120 gives a 30000 ms window.
            const bool direct =
                legacy || (question.unicast_response &&
                           multicast_recently(interface.index, from.family, key,
                                              milliseconds(record.ttl * 1000 / 4), now));
            (direct ? unicast : multicast).push_back(record);
        }
        add_negative_answer(question, query, interface, legacy, unicast, multicast);
    }
    // Unicast answers are sent only to an asker on the interface's link; otherwise they are
    // dropped.
    if (!unicast.empty() && on_link(interface, from.family, from.address))
        send_unicast(query, from, unicast, legacy);
    if (!multicast.empty())
        schedule_multicast(interface, from.family, multicast, query, now);
}

// The negative answer goes out only for our names, a specific type, a matching class and no
// published record of that type. It goes unicast for legacy or unicast-response questions, without
// the quarter-TTL check.
void Responder::add_negative_answer(const Question& question, const Query& query,
                                    const NetworkInterface& interface, bool legacy,
                                    std::vector<ResourceRecord>& unicast,
                                    std::vector<ResourceRecord>& multicast) const {
    // A unique name of ours asked for a type it lacks: say so, rather than let the asker wait.
    if (question.type == rr_type::any || !class_matches(question.klass) ||
        owned_name(question.name) == Owned::none)
        return;
    const auto& published = records_on(interface);
    const bool present = std::any_of(published.begin(), published.end(), [&](const auto& r) {
        return r.record.name == question.name && r.record.type == question.type;
    });
    if (present)
        return;
    auto negative = negative_for(question.name, interface);
    auto& into = legacy || question.unicast_response ? unicast : multicast;
    if (!known_to_asker(query.known, negative.key, negative.record) &&
        !contains_key(into, negative.key))
        into.push_back(std::move(negative.record));
}

// A non-legacy unicast reply leaves the id and questions at Message defaults and carries only the
// answers.
void Responder::send_unicast(const Query& query, const Endpoint& to,
                             const std::vector<ResourceRecord>& answers, bool legacy) {
    Message reply;
    reply.flags = response_flags;
    // A legacy asker matches the reply to its query by id and questions, so both are echoed back.
    if (legacy) {
        // A one-shot resolver on another port: its id and questions back, short TTLs, and no
        // cache-flush bits it would not understand.
        reply.id = query.id;
        reply.questions = query.questions;
        for (auto& question : reply.questions)
            question.unicast_response = false;
    }
    // Each record is a copy, so capping the TTL and clearing cache-flush leave the caller's vector
    // unchanged.
    for (auto record : answers) {
        if (legacy) {
            record.ttl = std::min(record.ttl, legacy_ttl_cap);
            record.cache_flush = false;
        }
        reply.answers.push_back(std::move(record));
    }
    outgoing_.push_back({.interface = to.interface,
                         .family = to.family,
                         .unicast_to = to,
                         .datagram = write_message(reply)});
}

void Responder::schedule_multicast(const NetworkInterface& interface, Family family,
                                   const std::vector<ResourceRecord>& answers, const Query& query,
                                   Time now) {
    // Answers only this responder can give go out at once; shared ones wait 20-120 ms so that
    // answers from several responders spread out, unless the query waited already.
    bool all_unique = true;
    // A record with the cache-flush bit is unique to this responder. If every answer has it, the
    // batch needs no random delay.
    for (const auto& record : answers)
        all_unique = all_unique && record.cache_flush;
    const Time due = all_unique || query.waited ? now : now + random_delay(20, 120);
    // Queries merge into one batch per interface and family. The batch keeps its earliest due time
    // and is a probe defence if any of its queries was a probe.
    auto [entry, inserted] =
        pending_.try_emplace({interface.index, family}, Pending{due, {}, {}, false});
    if (!inserted)
        entry->second.due = std::min(entry->second.due, due);
    entry->second.probe_defence = entry->second.probe_defence || query.probe;
    for (const auto& record : answers) {
        auto key = record_key(record);
        // Negative records are kept apart because they are not in records_on's list, which
        // flush_pending scans.
        if (record.type == rr_type::nsec && !entry->second.keys.contains(key))
            entry->second.negatives.push_back(record);
        // The first query to ask is the one another responder's answer must come after.
        entry->second.keys.try_emplace(std::move(key), query.since);
    }
}

// Strictly greater: only a response that arrived after the question counts.
bool Responder::heard_since(int interface, Family family, const std::string& key,
                            std::uint64_t since) const {
    auto found = heard_.find({interface, family, key});
    return found != heard_.end() && found->second > since;
}

bool Responder::multicast_recently(int interface, Family family, const std::string& key,
                                   std::chrono::milliseconds within, Time now) const {
    auto found = last_multicast_.find({interface, family, key});
    return found != last_multicast_.end() && now - found->second < within;
}

// Each due batch is erased before it is built, so a batch for a vanished interface is simply
// dropped.
void Responder::flush_pending(Time now) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.due > now) {
            ++it;
            continue;
        }
        const auto [index, family] = it->first;
        const Pending pending = std::move(it->second);
        it = pending_.erase(it);
        const NetworkInterface* interface = find_interface(index);
        if (interface == nullptr)
            continue;
        const auto interval = pending.probe_defence ? probe_defence_interval : multicast_interval;
        Message response;
        response.flags = response_flags;
        const auto& published = records_on(*interface);
        bool names_service = false;
        bool names_host = false;
        // Left out: what went out lately, and what another responder multicast after the
        // question came.
        auto answer_now = [&](const std::string& key) {
            // Sends a record only if a query in this batch asked for it, it was not multicast
            // within the interval, and no other responder multicast it after the question.
            auto asked = pending.keys.find(key);
            return asked != pending.keys.end() &&
                   !multicast_recently(index, family, key, interval, now) &&
                   !heard_since(index, family, key, asked->second);
        };
        // Answers keep the order of records_on.
        for (const auto& candidate : published) {
            const auto& record = candidate.record;
            if (!answer_now(candidate.key))
                continue;
            response.answers.push_back(record);
            names_service = names_service ||
                            (record.type == rr_type::ptr && record.name == names_.service_type);
            names_host = names_host || record.type == rr_type::srv;
        }
        // Negative records go through the same hold-back checks as published ones.
        for (const auto& negative : pending.negatives)
            if (answer_now(record_key(negative)))
                response.answers.push_back(negative);
        if (response.answers.empty())
            continue;
        // What the asker will want next: a pointer brings the service, a service its host.
        for (const auto& candidate : published) {
            // Example: a PTR under the service type adds SRV, TXT, A and AAAA; an SRV alone adds A
            // and AAAA. Records already among the answers are not repeated.
            const auto& record = candidate.record;
            const bool wanted =
                (names_service && (record.type == rr_type::srv || record.type == rr_type::txt)) ||
                ((names_service || names_host) &&
                 (record.type == rr_type::a || record.type == rr_type::aaaa));
            if (wanted && !contains_key(response.answers, candidate.key))
                response.additionals.push_back(record);
        }
        // Only answers update last_multicast_; additionals do not start a hold-back.
        multicast(index, family, response);
        for (const auto& record : response.answers)
            last_multicast_[{index, family, record_key(record)}] = now;
    }
}

void Responder::multicast(int interface, Family family, const Message& message) {
    outgoing_.push_back({.interface = interface,
                         .family = family,
                         .unicast_to = std::nullopt,
                         .datagram = write_message(message)});
}

// One probe per interface, sent on each family the interface has addresses for. Only the first
// probe asks for unicast responses. The flags stay default, so the message is a query.
void Responder::send_probes(Time) {
    for (const auto& interface : interfaces_) {
        Message probe;
        for (const DnsName& name : {names_.instance_name(), names_.host})
            probe.questions.push_back({.name = name,
                                       .type = rr_type::any,
                                       .klass = class_in,
                                       .unicast_response = probes_sent_ == 0});
        // The authority section proposes our unique records without the cache-flush bit, as the
        // tiebreak compares them.
        for (const auto& published : records_on(interface)) {
            if (!published.unique)
                continue;
            ResourceRecord proposed = published.record;
            proposed.cache_flush = false;
            probe.authorities.push_back(std::move(proposed));
        }
        for (Family family : families_of(interface))
            multicast(interface.index, family, probe);
    }
}

// Announcements carry every record, shared ones too, and update last_multicast_ so queries that
// follow soon are held back.
void Responder::send_announcements(Time now) {
    for (const auto& interface : interfaces_) {
        Message announcement;
        announcement.flags = response_flags;
        for (const auto& published : records_on(interface))
            announcement.answers.push_back(published.record);
        for (Family family : families_of(interface)) {
            multicast(interface.index, family, announcement);
            for (const auto& record : announcement.answers)
                last_multicast_[{interface.index, family, record_key(record)}] = now;
        }
    }
}

// TTL 0 on every record tells caches to drop it.
void Responder::send_goodbyes(const NetworkInterface& interface,
                              std::vector<PublishedRecord> records) {
    Message goodbye;
    goodbye.flags = response_flags;
    for (auto& published : records) {
        published.record.ttl = 0;
        goodbye.answers.push_back(std::move(published.record));
    }
    for (Family family : families_of(interface))
        multicast(interface.index, family, goodbye);
}

// Timeline from the first step at t: probes at t, t+250 and t+500 ms, the first announcement at
// t+750 ms, and the second at t+1750 ms, which moves the phase to running.
void Responder::on_timer(Time now) {
    if (phase_ == Phase::probing && now >= next_step_) {
        if (probes_sent_ < probe_count) {
            send_probes(now);
            ++probes_sent_;
            next_step_ = now + probe_interval;
        } else {
            // The fourth probing step sends no probe: it switches to announcing and sends the
            // first announcement, so one counts as sent.
            phase_ = Phase::announcing;
            send_announcements(now);
            announcements_sent_ = 1;
            next_step_ = now + announcement_interval;
        }
    } else if (phase_ == Phase::announcing && now >= next_step_) {
        send_announcements(now);
        if (++announcements_sent_ >= announcement_count)
            phase_ = Phase::running;
        next_step_ = now + announcement_interval;
    }
    // Deferred queries run first; since they are marked waited, their answers fall due now and
    // flush_pending sends them in this same call.
    answer_deferred(now);
    flush_pending(now);
}

// Goodbyes go out only once the records were announced. stopped makes on_datagram ignore input and
// keeps set_interfaces from probing again. outgoing_ is not cleared, so the goodbyes can still be
// taken.
void Responder::shut_down(Time) {
    if (phase_ == Phase::announcing || phase_ == Phase::running)
        for (const auto& interface : interfaces_)
            send_goodbyes(interface, records_on(interface));
    phase_ = Phase::stopped;
    pending_.clear();
    deferred_.clear();
}

// Leaves outgoing_ empty, so each datagram is taken once.
std::vector<Outgoing> Responder::take_outgoing() {
    return std::exchange(outgoing_, {});
}

std::size_t Responder::held_known_answers() const {
    std::size_t held = 0;
    for (const auto& [source, deferred] : deferred_)
        held += deferred.query.known.size();
    return held;
}

// next_step_ counts only while probing or announcing. No value means nothing is scheduled, and the
// loop then polls without a timeout.
std::optional<Responder::Time> Responder::next_wakeup() const {
    std::optional<Time> next;
    if (phase_ == Phase::probing || phase_ == Phase::announcing)
        next = next_step_;
    for (const auto& [key, pending] : pending_)
        if (!next || pending.due < *next)
            next = pending.due;
    for (const auto& [source, deferred] : deferred_)
        if (!next || deferred.due < *next)
            next = deferred.due;
    return next;
}

} // namespace nolt::mdns
