/*
 * Fetches one HTTPS address with libcurl's easy interface and streams the response into an
 * HttpResponseSink on the calling thread. get checks the address and builds the header list and a
 * Transfer. It points curl's header, write and progress callbacks at that Transfer and runs the
 * request to its end. The header callback tracks the latest response's Content-Length, and the
 * sink receives the status and length at the first body chunk, or after a response with no body.
 * Afterwards, the flags the callbacks left in the Transfer decide which result or message get
 * returns.
 */
#include "linux/curl_http_client.h"

#include "manifest/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>

namespace nolt::update {

namespace {

// Deleters that let unique_ptr free the easy handle and the header list on every return path of
// get.
struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One transfer's state, shared with curl's callbacks.
struct Transfer {
    Transfer(CURL* e, HttpResponseSink& s, std::stop_token t,
             std::chrono::steady_clock::time_point end)
        : easy(e), sink(s), stop(t), deadline(end) {}
    CURL* easy = nullptr;
    HttpResponseSink& sink;
    std::stop_token stop;
    std::chrono::steady_clock::time_point deadline; // of the whole request
    // Set by the progress callback when it ends the transfer for passing the deadline, so get can
    // tell a time-out from a stop request.
    bool overdue = false;
    std::optional<std::string> content_length; // of the latest response head
    // Whether on_head has been called; the sink gets the head once, either at the first body bytes
    // or after a transfer with no body.
    bool head_delivered = false;
    // True when on_head answered false: the write callback then ends the transfer, and get treats
    // the resulting write error as success.
    bool body_skipped = false;
    // The sink's own message for a failed write, which get returns in place of curl's generic
    // write error.
    std::optional<std::string> sink_error;
};

std::string trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// Compares ASCII letters without regard to case, since header names may come in any case; the cast
// to unsigned char keeps tolower defined for bytes above 127.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// Every response (redirects included) starts with its status line; the final one's headers win.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    // A new status line means a new response, such as the one after a redirect, so an earlier
    // response's length must not carry over to the final one.
    if (line.starts_with("HTTP/"))
        transfer.content_length.reset();
    else if (starts_with_nocase(line, "content-length:"))
        transfer.content_length = trim(line.substr(15));
    // Any count other than the full size makes curl fail the transfer.
    return size * count;
}

// Runs once the headers are done and reads the final status code from curl; a false answer from
// on_head means the sink does not want the body.
void deliver_head(Transfer& transfer) {
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    transfer.head_delivered = true;
    transfer.body_skipped =
        !transfer.sink.on_head(HttpResponseHead{static_cast<int>(status), transfer.content_length});
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (!transfer.head_delivered)
        deliver_head(transfer);
    // CURL_WRITEFUNC_ERROR stops curl with CURLE_WRITE_ERROR; get turns that into success when the
    // body was skipped, or into the sink's message when a write failed.
    if (transfer.body_skipped)
        return CURL_WRITEFUNC_ERROR;
    const std::size_t bytes = size * count;
    auto written = transfer.sink.on_body({reinterpret_cast<const std::uint8_t*>(data), bytes});
    if (!written) {
        transfer.sink_error = written.error();
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

// Called at least once a second, also while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    // The stop token is checked before the deadline, so a stop request is always reported as a
    // stop.
    if (transfer.stop.stop_requested())
        return 1;
    // Any nonzero return aborts with CURLE_ABORTED_BY_CALLBACK; overdue records that the abort
    // came from the deadline and not from stop.
    transfer.overdue = std::chrono::steady_clock::now() >= transfer.deadline;
    return transfer.overdue ? 1 : 0;
}

// Formats the limit for messages: 1800000 ms becomes "1800 s", while 1500 ms stays "1500 ms".
std::string duration_text(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0)
        return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

// Runs libcurl's process-wide setup once, however many clients are built and from whichever
// threads.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

CurlHttpClient::CurlHttpClient(CurlHttpOptions options) : options_(std::move(options)) {
    global_init();
}

std::expected<void, std::string> CurlHttpClient::get(const HttpRequest& request,
                                                     HttpResponseSink& sink, std::stop_token stop) {
    const std::string& address = request.url;
    auto url = parse_absolute_url(address);
    if (!url)
        return std::unexpected("invalid address " + address + ": " + url.error());
    // Anything but https is refused before a handle is made; curl is also limited to https below,
    // which covers redirects.
    if (url->scheme != "https")
        return std::unexpected("refused to fetch " + address + ": only https addresses are used");

    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy)
        return std::unexpected("request to " + address + " failed: curl could not start");
    std::unique_ptr<curl_slist, ListFree> headers;
    for (const auto& header : request.headers) {
        const std::string line = header.name + ": " + header.value;
        curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
        if (!extended)
            return std::unexpected("request to " + address + " failed: out of memory");
        (void)headers.release();
        headers.reset(extended);
    }

    // The deadline counts from here and covers connecting, redirects and the body; the Transfer
    // lives in this frame and outlives curl_easy_perform, the only time the callbacks use it.
    Transfer transfer(easy.get(), sink, stop,
                      std::chrono::steady_clock::now() + options_.transfer_limit);
    // Zeroed so that an empty first byte means curl left no message, and curl_easy_strerror is
    // used instead.
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url->text.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    // Limits both the first request and every redirect target to https; a refused redirect ends
    // with CURLE_UNSUPPORTED_PROTOCOL.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options_.ca_file) {
        curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file->c_str());
        // Clears the certificate folder so that only the given file is trusted.
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout.count()));
    // Under 1 byte per second for LOW_SPEED_TIME seconds ends the transfer; the stall time-out is
    // taken in whole seconds, so 60000 ms gives 60 and anything under 1000 ms is raised to 1.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>(options_.stall_timeout.count() / 1000)));
    // Stops curl from using signals for its time-outs, since get may run on any thread.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
    // The progress callback runs only while NOPROGRESS is off; it carries both the stop token and
    // the deadline.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);

    const CURLcode code = curl_easy_perform(e);
    if (code == CURLE_OK) {
        if (!transfer.head_delivered)
            deliver_head(transfer); // a response without a body
        return {};
    }
    // Results are checked in this order: success, a refused body, the sink's own error, the
    // deadline, a stop, a redirect that is not https, and last curl's own message.
    if (code == CURLE_WRITE_ERROR && transfer.body_skipped)
        return {};
    if (transfer.sink_error)
        return std::unexpected(*transfer.sink_error);
    if (code == CURLE_ABORTED_BY_CALLBACK && transfer.overdue)
        return std::unexpected("request to " + address + " failed: not done within the limit of " +
                               duration_text(options_.transfer_limit));
    if (code == CURLE_ABORTED_BY_CALLBACK)
        return std::unexpected("request to " + address + " was stopped");
    if (code == CURLE_UNSUPPORTED_PROTOCOL)
        return std::unexpected("request to " + address +
                               " failed: a redirect to an address that is not https was refused");
    const std::string reason = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    return std::unexpected("request to " + address + " failed: " + reason);
}

} // namespace nolt::update
