/*
 * Fills an endpoint template with this program's values. The version text is first percent-encoded
 * byte by byte. Then every occurrence of each placeholder is replaced, with all encoded forms done
 * before any plain ones.
 */
#include "check/endpoint_template.h"

#include <array>
#include <utility>

namespace nolt::update {

namespace {

std::string percent_encode_version(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Printable ASCII other than '+' passes through unchanged. For example "1.2.0+b" becomes
        // "1.2.0%2Bb": '+' is 0x2B, written as the high nibble then the low nibble in uppercase
        // hex.
        if (byte < 0x20 || byte == '+' || byte >= 0x7f) {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // The search resumes after the inserted text, so a value that itself contains the
        // placeholder is not replaced again and the loop always ends.
        pos += to.size();
    }
}

} // namespace

std::string fill_endpoint(std::string_view endpoint, const UpdaterSettings& settings) {
    const std::string version = percent_encode_version(settings.current_version_text);
    const std::array<std::pair<std::string_view, std::string_view>, 4> values{{
        {"current_version", version},
        {"target", settings.target},
        {"arch", settings.arch},
        {"bundle_type", settings.installer_kind},
    }};
    std::string text(endpoint);
    for (const auto& [name, value] : values)
        replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
    for (const auto& [name, value] : values)
        replace_all(text, "{{" + std::string(name) + "}}", value);
    return text;
}

} // namespace nolt::update
