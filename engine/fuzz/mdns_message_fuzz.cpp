// Fuzzes the mDNS message reader and the responder that acts on what it reads. A message that
// reads is written again, and the written bytes must read back to the same message.

#include "net/mdns/dns_reader.h"
#include "net/mdns/dns_writer.h"
#include "net/mdns/responder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace nolt::mdns;

bool same_records(const std::vector<ResourceRecord>& a, const std::vector<ResourceRecord>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.name.labels == y.name.labels && x.type == y.type && x.klass == y.klass &&
               x.cache_flush == y.cache_flush && x.ttl == y.ttl && x.rdata == y.rdata;
    });
}

Responder& responder() {
    static Responder instance = [] {
        ServiceDescription description{.service_type = "_nolt._tcp.local.",
                                       .instance_name = "Fuzz PC",
                                       .host_name = "nolt-fuzz-pc-12345678.local.",
                                       .port = 47800,
                                       .txt = {{"v", "1"}}};
        NetworkInterface interface {
            .index = 2, .name = "eth0", .addresses = {}
        };
        interface.addresses.push_back(
            {.family = Family::ipv4, .bytes = {192, 168, 1, 10}, .prefix_length = 24});
        Responder made(*check_service(description), 1, {});
        made.set_interfaces({interface}, {});
        return made;
    }();
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto message = read_message({data, size});
    if (!message)
        return 0;
    auto written = write_message(*message, 1 << 20);
    auto again = read_message(written);
    if (!again || again->questions.size() != message->questions.size() ||
        !same_records(again->answers, message->answers) ||
        !same_records(again->authorities, message->authorities) ||
        !same_records(again->additionals, message->additionals))
        std::abort();
    static std::chrono::steady_clock::time_point now{};
    Endpoint from{
        .interface = 2, .family = Family::ipv4, .address = {192, 168, 1, 20}, .port = 5353};
    if (size > 0 && data[0] & 1)
        from.port = 40000;
    const Destination to = size > 0 && data[0] & 2 ? Destination::unicast : Destination::group;
    responder().on_datagram(*message, from, to, now);
    responder().on_timer(now);
    // Past the longest wait an answer can take (a truncated query's 500 ms), so what one input
    // holds back goes out within it: state kept from one input to the next would look like a
    // leak to libFuzzer, which then scans the heap after every input.
    responder().on_timer(now + std::chrono::milliseconds(600));
    now += std::chrono::milliseconds(700);
    (void)responder().take_outgoing();
    return 0;
}
