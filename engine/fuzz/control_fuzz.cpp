// Fuzzes the control message reader. A layout that reads must write and read back unchanged.

#include "core/control.h"
#include "core/json/json_record.h"
#include "core/json/json_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view payload(reinterpret_cast<const char*>(data), size);
    auto control = nolt::parse_control(payload);
    if (!control) {
        (void)control.error().text();
        return 0;
    }
    if (control->layout) {
        const std::string written = nolt::json::write_compact(*control->layout);
        auto again = nolt::json::read_document<nlohmann::json>(
            written, [](nolt::json::JsonReader& r) { return r.read_value(); });
        if (!again || nolt::json::write_compact(*again) != written)
            std::abort();
    }
    return 0;
}
