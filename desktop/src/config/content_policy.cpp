/*
 * Builds the header values for served files: the full security policy of an HTML page, and a
 * content type chosen from a file's extension.
 */
#include "config/content_policy.h"

namespace noltbox {

std::string policy_for_html(std::string_view configured_policy,
                            std::span<const std::string_view> script_digests) {
    std::string policy(configured_policy);
    // The script directive follows the configured text, so with one digest 'sha256-a' the policy
    // ends "; script-src 'self' 'sha256-a'". With no digests it ends at 'self'.
    policy += "; script-src 'self'";
    for (auto digest : script_digests) {
        policy += ' ';
        policy += digest;
    }
    return policy;
}

// Only the final extension counts, and the match is case-sensitive: "/a.HTML" and "/a" both fall
// through to "application/octet-stream".
std::string_view content_type_for(std::string_view key) {
    const auto ends_with = [&](std::string_view suffix) { return key.ends_with(suffix); };
    if (ends_with(".html"))
        return "text/html";
    if (ends_with(".js"))
        return "text/javascript";
    if (ends_with(".css"))
        return "text/css";
    if (ends_with(".svg"))
        return "image/svg+xml";
    if (ends_with(".png"))
        return "image/png";
    if (ends_with(".json"))
        return "application/json";
    return "application/octet-stream";
}

bool is_html(std::string_view content_type) {
    return content_type == "text/html";
}

} // namespace noltbox
