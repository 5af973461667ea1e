#pragma once
// The page's files, stored brotli-compressed inside the program and decompressed anew for every
// request, with the script digests that the security policy names.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace noltbox {

struct StoredPageFile {
    std::string_view key; // path in the page folder with a leading "/", e.g. "/main.js"
    std::span<const std::uint8_t> brotli;
};

struct PageFileTable {
    std::span<const StoredPageFile> files;
    // "'sha256-…'" of main.js, then of i18n.js.
    std::span<const std::string_view> script_digests;
};

// The table compiled into this program (generated at build time from the page folder).
PageFileTable embedded_page_files();

struct ServedFile {
    std::string key; // the key that was found, after the fallbacks
    std::string content;
};

class PageFiles {
  public:
    explicit PageFiles(PageFileTable table) : table_(table) {}

    // The decompressed file under `key`; nothing for an unknown key or a broken stream.
    std::optional<std::string> lookup(std::string_view key) const;

    // The file for a requested path: the path itself, then with ".html", then with
    // "/index.html" appended, and last the start page "/index.html".
    std::optional<ServedFile> serve(std::string_view path) const;

    // Digests of the scripts for an HTML page: the two script digests and that page's own
    // inline-script digests (none: the start page has no inline script).
    std::span<const std::string_view> digests_for(std::string_view page_key) const;

  private:
    PageFileTable table_;
};

} // namespace noltbox
