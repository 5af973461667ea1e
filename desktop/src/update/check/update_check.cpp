/*
 * Runs one update check. Each endpoint is filled in, parsed and asked in turn for the manifest
 * through a ManifestSink, which keeps only a 2xx body within the size limit. The first readable
 * manifest, or a 204, ends the walk. run_update_check then compares the manifest's version with
 * the running one. Only for a newer release does it pick the platform entry and copy the
 * manifest's fields, the download entry and the settings into an AvailableUpdate.
 */
#include "check/update_check.h"

#include "check/endpoint_template.h"
#include "check/platform_choice.h"
#include "manifest/release_manifest.h"
#include "manifest/url.h"

#include <vector>

namespace nolt::update {

namespace {

bool is_success(int status) {
    return status >= 200 && status <= 299;
}

// Keeps a 2xx body (up to the limit); skips every other body.
class ManifestSink final : public HttpResponseSink {
  public:
    // Returning false skips the body of a non-2xx or 204 answer. The status is still recorded so
    // fetch_manifest can tell these cases apart.
    bool on_head(const HttpResponseHead& head) override {
        status_ = head.status;
        return is_success(head.status) && head.status != 204;
    }
    std::expected<void, std::string> on_body(std::span<const std::uint8_t> piece) override {
        // The size is checked before appending, so the kept body never exceeds
        // manifest_size_limit; a body of exactly the limit is accepted.
        if (body_.size() + piece.size() > manifest_size_limit)
            return std::unexpected("the release manifest is larger than " +
                                   std::to_string(manifest_size_limit) + " bytes");
        body_.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return {};
    }
    int status() const { return status_; }
    const std::string& body() const { return body_; }

  private:
    int status_ = 0;
    std::string body_;
};

std::vector<HttpHeader> manifest_headers(const UpdaterSettings& settings) {
    // The configured headers come first. Accept is added only when none is present, while
    // User-Agent is always appended.
    std::vector<HttpHeader> headers = settings.headers;
    if (!has_header(headers, "accept"))
        headers.push_back({"Accept", "application/json"});
    headers.push_back({"User-Agent", updater_user_agent(settings)});
    return headers;
}

// What asking the endpoints gave: a manifest, "no update" (204), or the failure.
struct FetchOutcome {
    std::optional<ReleaseManifest> manifest;
    bool no_content = false;
};

std::expected<FetchOutcome, std::string> fetch_manifest(const UpdaterSettings& settings,
                                                        HttpClient& http, std::stop_token stop) {
    const auto headers = manifest_headers(settings);
    // Holds the latest transport or manifest-reading error. When every endpoint fails, the caller
    // gets that last concrete reason instead of the generic no_valid_release_text.
    std::optional<std::string> remembered;
    for (const auto& endpoint : settings.endpoints) {
        auto url = parse_absolute_url(fill_endpoint(endpoint, settings));
        // An address that does not parse ends the whole check at once, rather than moving on to
        // the next endpoint.
        if (!url)
            return std::unexpected(url.error());
        ManifestSink sink;
        if (auto got = http.get(HttpRequest{url->text, headers}, sink, stop); !got) {
            remembered = got.error();
            continue;
        }
        // A non-2xx status moves on without recording an error. If every endpoint answers that
        // way, the result is no_valid_release_text.
        if (!is_success(sink.status()))
            continue;
        if (sink.status() == 204)
            return FetchOutcome{std::nullopt, true};
        // Text that is not JSON at all ends the check. JSON that does not read as a manifest only
        // moves on to the next endpoint.
        if (auto json = check_json_text(sink.body()); !json)
            return std::unexpected("error decoding response body: " + json.error());
        auto manifest = read_release_manifest(sink.body());
        if (!manifest) {
            remembered = manifest.error();
            continue;
        }
        return FetchOutcome{std::move(*manifest), false};
    }
    if (remembered)
        return std::unexpected(*remembered);
    return std::unexpected(std::string(no_valid_release_text));
}

} // namespace

std::expected<std::optional<AvailableUpdate>, std::string>
run_update_check(const UpdaterSettings& settings, HttpClient& http, std::stop_token stop) {
    auto fetched = fetch_manifest(settings, http, stop);
    if (!fetched)
        return std::unexpected(fetched.error());
    if (fetched->no_content)
        return std::optional<AvailableUpdate>{};
    const ReleaseManifest& manifest = *fetched->manifest;
    // An equal or older release counts as no update, the same outcome as a 204.
    if (compare_versions(manifest.version, settings.current_version) <= 0)
        return std::optional<AvailableUpdate>{};

    auto entry = choose_platform_entry(manifest, settings);
    if (!entry)
        return std::unexpected(entry.error());
    AvailableUpdate update;
    update.version = manifest.version.text();
    update.current_version = settings.current_version_text;
    update.notes = manifest.notes;
    update.date = manifest.pub_date;
    update.download_url = std::move(entry->url);
    update.signature = std::move(entry->signature);
    // The settings travel with the update so the download and install steps use the same values
    // the check did.
    update.settings = settings;
    return std::optional<AvailableUpdate>(std::move(update));
}

} // namespace nolt::update
