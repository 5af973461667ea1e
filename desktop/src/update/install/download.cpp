/*
 * Downloads an update into a new private folder and checks its signature. download_update creates
 * the folder and file, sends the request with the configured headers, and streams the body through
 * DownloadSink into the file before sealing it. verify_download later maps the sealed file and
 * checks the key, the signature and the signed version. The size limit is enforced twice: against
 * the announced Content-Length in on_head, and against the bytes actually received in on_body.
 */
#include "install/download.h"

#include "minisign/minisign_files.h"
#include "minisign/minisign_verify.h"

#include <charconv>
#include <utility>

namespace nolt::update {

namespace {

std::string size_limit_text() {
    return "the installer is larger than the limit of " + std::to_string(download_size_limit) +
           " bytes";
}

// Writes a 2xx body to the file and reports every piece.
class DownloadSink final : public HttpResponseSink {
  public:
    DownloadSink(StoredFile& file, const std::function<void(const DownloadProgress&)>& on_progress)
        : file_(file), on_progress_(on_progress) {}

    // The status and the announced total are recorded before the 2xx test, so download_update can
    // still report a non-2xx status after this returns false.
    bool on_head(const HttpResponseHead& head) override {
        status_ = head.status;
        // A malformed Content-Length leaves the total unknown rather than failing.
        if (head.content_length)
            progress_.total = parse_content_length(*head.content_length);
        if (status_ < 200 || status_ > 299)
            return false;
        // This is evaluated only for 2xx responses, so a false too_large() on a non-2xx status
        // means nothing.
        too_large_ = progress_.total && *progress_.total > download_size_limit;
        return !too_large_;
    }

    std::expected<void, std::string> on_body(std::span<const std::uint8_t> piece) override {
        progress_.downloaded += piece.size();
        // Bytes are counted before the piece is written, so a piece that crosses the limit is
        // never appended, even when Content-Length was missing or understated.
        if (progress_.downloaded > download_size_limit)
            return std::unexpected(size_limit_text());
        // Progress is reported before the piece is stored, so a reported count may include a piece
        // whose write then fails.
        if (on_progress_)
            on_progress_(progress_);
        return file_.append(piece);
    }

    int status() const { return status_; }
    bool too_large() const { return too_large_; }

  private:
    StoredFile& file_;
    // Only a reference to the caller's callback is kept, so the sink must not outlive it;
    // download_update keeps the sink local for this reason.
    const std::function<void(const DownloadProgress&)>& on_progress_;
    DownloadProgress progress_;
    int status_ = 0;
    bool too_large_ = false;
};

std::vector<HttpHeader> download_headers(const UpdaterSettings& settings) {
    std::vector<HttpHeader> headers = settings.headers;
    // A configured Accept header is kept; User-Agent is always appended after the configured
    // headers, whatever they contain.
    if (!has_header(headers, "accept"))
        headers.push_back({"Accept", "application/octet-stream"});
    headers.push_back({"User-Agent", updater_user_agent(settings)});
    return headers;
}

} // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
    // from_chars does not accept a sign, so one leading '+' is stripped first: "+12" gives 12,
    // while "+" or "" give nullopt.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text ("12a"), a minus sign and values too large for 64 bits all give nullopt.
    if (result.ec != std::errc{} || result.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string status_text(int status) {
    static constexpr std::pair<int, std::string_view> phrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    // The search is linear; an unlisted code such as 299 returns just "299".
    for (const auto& [code, phrase] : phrases) {
        if (code == status)
            return std::to_string(status) + " " + std::string(phrase);
    }
    return std::to_string(status);
}

std::expected<DownloadedUpdate, std::string>
download_update(const AvailableUpdate& update, HttpClient& http, PrivateFolders& folders,
                const std::function<void(const DownloadProgress&)>& on_progress,
                std::stop_token stop) {
    // The stem names both the folder and the file; app "app" with version "1.2.0" gives
    // "app-1.2.0-updater-" and "app-1.2.0-download".
    const std::string stem = update.settings.app_name + "-" + update.version;
    auto folder = folders.create(stem + "-updater-");
    if (!folder)
        return std::unexpected(folder.error());
    auto file = (*folder)->create_file(stem + "-download");
    if (!file)
        return std::unexpected(file.error());

    DownloadSink sink(**file, on_progress);
    const HttpRequest request{update.download_url, download_headers(update.settings)};
    // A transport failure or a stop request is returned before the status is inspected.
    if (auto got = http.get(request, sink, stop); !got)
        return std::unexpected(got.error());
    // Status is checked before size because on_head refuses a non-2xx response without setting
    // too_large_.
    if (sink.status() < 200 || sink.status() > 299)
        return std::unexpected(
            "`Download request failed with status: " + status_text(sink.status()) + "`");
    if (sink.too_large())
        return std::unexpected(size_limit_text());
    // The file is sealed only after every check has passed.
    if (auto sealed = (*file)->seal(); !sealed)
        return std::unexpected(sealed.error());
    return DownloadedUpdate{std::move(*folder), std::move(*file)};
}

std::expected<void, std::string> verify_download(const AvailableUpdate& update, StoredFile& file) {
    // Checks run in a fixed order: key, signature, file mapping, signature over the bytes, then
    // version; the first failure is returned.
    auto key = decode_public_key(update.settings.public_key);
    if (!key)
        return std::unexpected(key.error());
    auto signature = decode_signature(update.signature);
    if (!signature)
        return std::unexpected(signature.error());
    auto content = file.map();
    if (!content)
        return std::unexpected(content.error());
    auto verified = verify_minisign(*key, *signature, (*content)->bytes());
    if (!verified)
        return verified;
    // The version in the trusted comment is compared only after the signature over the file has
    // verified.
    return check_signed_version(signature->trusted_comment, update.version);
}

} // namespace nolt::update
