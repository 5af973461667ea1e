#pragma once
// Downloading a found update into a new private folder, with a progress report for every
// piece, then checking its minisign signature.

#include "check/update_check.h"
#include "platform/http_client.h"
#include "platform/private_folder.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace nolt::update {

// An installer larger than this is refused; the download is never held in memory.
inline constexpr std::uint64_t download_size_limit = 512ull * 1024 * 1024;

struct DownloadProgress {
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total; // the announced Content-Length
};

struct DownloadedUpdate {
    std::unique_ptr<PrivateFolder> folder; // "{app}-{version}-updater-XXXXXX"
    std::unique_ptr<StoredFile> file;      // inside it, the bytes as received
};

// An unsigned decimal with an optional leading '+', as Content-Length is read.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

// "404 Not Found": the code and its standard reason phrase (the code alone when it has none).
std::string status_text(int status);

// Fails with the HTTP client's reason, "`Download request failed with status: 404 Not
// Found`", or a size or storage reason. On failure the folder is gone again.
std::expected<DownloadedUpdate, std::string>
download_update(const AvailableUpdate& update, HttpClient& http, PrivateFolders& folders,
                const std::function<void(const DownloadProgress&)>& on_progress,
                std::stop_token stop);

// The configured key, the update's signature over the whole file (read through one read-only
// mapping of it), and the signed version.
std::expected<void, std::string> verify_download(const AvailableUpdate& update, StoredFile& file);

} // namespace nolt::update
