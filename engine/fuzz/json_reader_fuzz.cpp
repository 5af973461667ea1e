// Fuzzes the strict JSON reader: generic values and skipping. A value that reads must also
// skip, and its written forms must read back to the same text.

#include "core/json/json_record.h"
#include "core/json/json_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using nolt::json::JsonReader;
using nolt::json::Read;

Read<nlohmann::json> read_generic(std::string_view text) {
    return nolt::json::read_document<nlohmann::json>(text,
                                                     [](JsonReader& r) { return r.read_value(); });
}

bool skips(std::string_view text) {
    auto skipped = nolt::json::read_document<bool>(text, [](JsonReader& r) -> Read<bool> {
        if (auto s = r.skip_value(); !s)
            return std::unexpected(s.error());
        return true;
    });
    return skipped.has_value();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = read_generic(text);
    bool skipped = skips(text);
    if (!value) {
        (void)value.error().text();
        return 0;
    }
    if (!skipped)
        std::abort(); // skipping is never stricter than reading
    const std::string compact = nolt::json::write_compact(*value);
    const std::string pretty = nolt::json::write_pretty(*value);
    auto from_compact = read_generic(compact);
    auto from_pretty = read_generic(pretty);
    if (!from_compact || !from_pretty)
        std::abort();
    // Writing is a fixed point: the reread value writes the same bytes.
    if (nolt::json::write_compact(*from_compact) != compact ||
        nolt::json::write_compact(*from_pretty) != compact)
        std::abort();
    return 0;
}
