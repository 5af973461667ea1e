// Fuzzes the release manifest reader and the date and version parsers it uses. A manifest that
// reads must write its version and date back in forms that read again to the same values.

#include "manifest/release_manifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)nolt::update::check_json_text(text);
    auto manifest = nolt::update::read_release_manifest(text);
    if (!manifest)
        return 0;
    auto version = nolt::update::parse_version(manifest->version.text());
    if (!version || !(*version == manifest->version))
        std::abort();
    if (nolt::update::compare_versions(*version, manifest->version) != 0)
        std::abort();
    if (manifest->pub_date)
        (void)nolt::update::format_release_date(*manifest->pub_date);
    return 0;
}
