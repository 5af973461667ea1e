#pragma once
// The HTTPS client the update flow uses for the manifest and the download. The real one
// (linux/curl_http_client.h) speaks HTTPS only, verifies certificates and host names, follows
// redirects only to HTTPS, and gives up on a connection or a transfer that stalls or that
// takes longer than its limit.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace nolt::update {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string url;
    std::vector<HttpHeader> headers;
};

// The final response, after redirects.
struct HttpResponseHead {
    int status = 0;
    std::optional<std::string> content_length; // the header's value as sent, when present
};

class HttpResponseSink {
  public:
    virtual ~HttpResponseSink() = default;
    // Once, before any body bytes. False skips the body: the request then ends without error.
    virtual bool on_head(const HttpResponseHead& head) = 0;
    // Each piece of the body as it arrives; an error ends the request with that text.
    virtual std::expected<void, std::string> on_body(std::span<const std::uint8_t> piece) = 0;
};

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    // A GET request. The error describes the failure and names the address: no response
    // (refused, TLS or name failure, time-out), a failed read of the body, a request that
    // overran its time limit, a stop request, or the sink's own error.
    virtual std::expected<void, std::string> get(const HttpRequest& request, HttpResponseSink& sink,
                                                 std::stop_token stop) = 0;
};

} // namespace nolt::update

namespace nolt::update {

// True when `headers` holds `name` (compared without regard to ASCII case).
bool has_header(const std::vector<HttpHeader>& headers, std::string_view name);

} // namespace nolt::update
