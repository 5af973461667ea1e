/*
 * Checks absolute URLs with libcurl's URL API and returns curl's rendering of the whole URL
 * together with its scheme.
 */
#include "manifest/url.h"

#include <curl/curl.h>

#include <memory>

namespace nolt::update {

namespace {

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringFree {
    void operator()(char* text) const { curl_free(text); }
};

// curl allocates the part; the unique_ptr frees it on every return, and the result is a copy.
std::expected<std::string, std::string> part(CURLU* url, CURLUPart which) {
    char* raw = nullptr;
    const CURLUcode code = curl_url_get(url, which, &raw, 0);
    std::unique_ptr<char, CurlStringFree> owned(raw);
    if (code != CURLUE_OK)
        return std::unexpected(curl_url_strerror(code));
    return std::string(raw);
}

} // namespace

std::expected<Url, std::string> parse_absolute_url(std::string_view text) {
    // curl reads a C string: an embedded NUL would silently cut the address short.
    if (text.find('\0') != std::string_view::npos)
        return std::unexpected("Malformed input to a URL function");
    std::unique_ptr<CURLU, CurlUrlFree> url(curl_url());
    if (!url)
        return std::unexpected("Out of memory");
    // curl needs a NUL-terminated string, so the view is copied.
    const std::string owned(text);
    // CURLU_NON_SUPPORT_SCHEME lets schemes that curl cannot fetch still parse.
    const CURLUcode code =
        curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK)
        return std::unexpected(curl_url_strerror(code));
    auto full = part(url.get(), CURLUPART_URL);
    if (!full)
        return std::unexpected(full.error());
    auto scheme = part(url.get(), CURLUPART_SCHEME);
    if (!scheme)
        return std::unexpected(scheme.error());
    return Url{std::move(*full), std::move(*scheme)};
}

} // namespace nolt::update
