#pragma once
// The security policy sent with every HTML page: the configured policy plus a script-src
// directive with 'self' and the page's script digests.

#include <span>
#include <string>
#include <string_view>

namespace noltbox {

std::string policy_for_html(std::string_view configured_policy,
                            std::span<const std::string_view> script_digests);

// The content type of a served file, by its extension.
std::string_view content_type_for(std::string_view key);

bool is_html(std::string_view content_type);

} // namespace noltbox
