#pragma once
// The HTTPS client on libcurl: HTTPS only (a redirect to any other scheme is refused),
// certificates and host names always verified against the system's trust store (or, when
// given, only against one CA file), a connect time-out, a stall time-out that ends a transfer
// that has moved no byte for that long, and a limit on the whole request, so that a server
// trickling a byte now and then cannot hold a download open for ever.

#include "platform/http_client.h"

#include <chrono>
#include <optional>
#include <string>

namespace nolt::update {

struct CurlHttpOptions {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    std::chrono::milliseconds stall_timeout{std::chrono::seconds(60)};
    // From the request's start to its last byte. 30 minutes carry the largest installer taken
    // (512 MiB) at 2.4 Mbit/s, and a usual one of about 100 MiB at under 0.5 Mbit/s.
    std::chrono::milliseconds transfer_limit{std::chrono::minutes(30)};
    // Trust only the certificate authorities in this file instead of the system's store.
    std::optional<std::string> ca_file;
};

class CurlHttpClient final : public HttpClient {
  public:
    explicit CurlHttpClient(CurlHttpOptions options = {});
    std::expected<void, std::string> get(const HttpRequest& request, HttpResponseSink& sink,
                                         std::stop_token stop) override;

  private:
    CurlHttpOptions options_;
};

} // namespace nolt::update
