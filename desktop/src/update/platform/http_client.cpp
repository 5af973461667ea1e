/*
 * Finds a header by name with ASCII case folding; the four-iterator std::equal also requires equal
 * lengths, so "Accept" does not match "Accept-Encoding".
 */
#include "platform/http_client.h"

#include <algorithm>
#include <cctype>

namespace nolt::update {

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
    auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    return std::any_of(headers.begin(), headers.end(), [&](const HttpHeader& header) {
        return std::equal(header.name.begin(), header.name.end(), name.begin(), name.end(),
                          [&](char a, char b) { return lower(a) == lower(b); });
    });
}

} // namespace nolt::update
