// Fuzzes the record readers; the first byte picks the record. A record that reads is written,
// and the written bytes must read back and write identically.

#include "core/records.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <typename Parse, typename Write>
void round_trip(std::string_view text, Parse parse, Write write) {
    auto record = parse(text);
    if (!record) {
        (void)record.error().text();
        return;
    }
    const std::string written = write(*record);
    auto again = parse(written);
    if (!again || write(*again) != written)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
        round_trip(text, nolt::parse_hello, nolt::write_hello);
        break;
    case 1:
        round_trip(text, nolt::parse_topology, nolt::write_topology);
        break;
    case 2:
        round_trip(text, nolt::parse_id_file, nolt::write_id_file);
        break;
    default:
        round_trip(text, nolt::parse_trusted_clients,
                   [](const std::vector<nolt::TrustedClient>& c) {
                       return nolt::write_trusted_clients(c);
                   });
        break;
    }
    return 0;
}
