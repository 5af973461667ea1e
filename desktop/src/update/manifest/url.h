#pragma once
// Absolute URLs, parsed with libcurl's URL parser so that what is checked here is exactly what
// the HTTP client will request.

#include <expected>
#include <string>
#include <string_view>

namespace nolt::update {

struct Url {
    std::string text;   // as curl normalises it (lower-case scheme and host)
    std::string scheme; // lower case
};

// Any absolute URL (a scheme is required; every scheme is accepted). The error is the URL
// parser's description ("Bad scheme").
std::expected<Url, std::string> parse_absolute_url(std::string_view text);

} // namespace nolt::update
