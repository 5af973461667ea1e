/*
 * Reads an update manifest from JSON in two passes. read_fields walks the top-level object once
 * and hands each key to read_member, which stores values into ManifestFields and rejects repeated
 * keys. read_release_manifest then runs the checks that need the whole object: version present,
 * pub_date parsed, and url and signature required when platforms is absent. Platform maps go
 * through read_platforms and read_platform_entry, and URLs are checked with parse_absolute_url but
 * stored as written. Errors are the reader's detail text without a position, while check_json_text
 * is a separate syntax-only check that keeps the position.
 */
#include "manifest/release_manifest.h"

#include "manifest/url.h"

#include "core/json/json_record.h"

#include <algorithm>

namespace nolt::update {

namespace {

using json::JsonReader;
using json::Read;

// Errors of the manifest carry no position: they describe the document, not a place in it.
template <typename T> using Result = std::expected<T, std::string>;

// Keeps only the reader's description and drops the position that check_json_text keeps through
// text().
std::string detail(const json::JsonError& error) {
    return error.detail;
}

// A JSON null gives an empty optional; anything else must be a string, so a number here fails with
// the reader's type error.
Result<std::optional<std::string>> read_optional_string(JsonReader& reader) {
    auto is_null = reader.read_null();
    if (!is_null)
        return std::unexpected(detail(is_null.error()));
    if (*is_null)
        return std::optional<std::string>{};
    auto text = reader.read_string();
    if (!text)
        return std::unexpected(detail(text.error()));
    return std::optional<std::string>(std::move(*text));
}

Result<std::string> read_url(JsonReader& reader) {
    auto text = reader.read_string();
    if (!text)
        return std::unexpected(detail(text.error()));
    auto url = parse_absolute_url(*text);
    if (!url)
        return std::unexpected(url.error());
    return std::move(*text);
}

// Leading 'v' characters are removed before parsing, so "v0.3.0" and "0.3.0" give the same
// version.
Result<Version> read_version(JsonReader& reader) {
    auto text = reader.read_string();
    if (!text)
        return std::unexpected(detail(text.error()));
    return parse_version(strip_leading_v(*text));
}

std::string duplicate(std::string_view key) {
    return "duplicate field `" + std::string(key) + "`";
}
std::string missing(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}

// A repeated url or signature fails before its value is read, and unknown keys are skipped. Both
// fields are required but are checked only after the closing brace, so a missing url is reported
// before a missing signature.
Result<PlatformEntry> read_platform_entry(JsonReader& reader) {
    if (auto opened = reader.begin_object("struct PlatformEntry"); !opened)
        return std::unexpected(detail(opened.error()));
    std::optional<std::string> url;
    std::optional<std::string> signature;
    for (;;) {
        auto key = reader.next_key();
        if (!key)
            return std::unexpected(detail(key.error()));
        if (!*key)
            break;
        if (**key == "url") {
            if (url)
                return std::unexpected(duplicate("url"));
            auto value = read_url(reader);
            if (!value)
                return std::unexpected(value.error());
            url = std::move(*value);
        } else if (**key == "signature") {
            if (signature)
                return std::unexpected(duplicate("signature"));
            auto value = reader.read_string();
            if (!value)
                return std::unexpected(detail(value.error()));
            signature = std::move(*value);
        } else if (auto skipped = reader.skip_value(); !skipped) {
            return std::unexpected(detail(skipped.error()));
        }
    }
    if (!url)
        return std::unexpected(missing("url"));
    if (!signature)
        return std::unexpected(missing("signature"));
    return PlatformEntry{std::move(*url), std::move(*signature)};
}

using PlatformList = std::vector<std::pair<std::string, PlatformEntry>>;

// Null gives an empty optional, which read_release_manifest treats as the single-release form; an
// empty map {} gives an engaged, empty list.
Result<std::optional<PlatformList>> read_platforms(JsonReader& reader) {
    auto is_null = reader.read_null();
    if (!is_null)
        return std::unexpected(detail(is_null.error()));
    if (*is_null)
        return std::optional<PlatformList>{};
    if (auto opened = reader.begin_object("a map"); !opened)
        return std::unexpected(detail(opened.error()));
    PlatformList list;
    for (;;) {
        auto key = reader.next_key();
        if (!key)
            return std::unexpected(detail(key.error()));
        if (!*key)
            break;
        // Each key is compared with all earlier ones, which keeps the written order without a map;
        // the duplicate error names the platform key itself.
        const bool seen = std::any_of(list.begin(), list.end(),
                                      [&](const auto& item) { return item.first == **key; });
        if (seen)
            return std::unexpected(duplicate(**key));
        auto entry = read_platform_entry(reader);
        if (!entry)
            return std::unexpected(entry.error());
        list.emplace_back(std::move(**key), std::move(*entry));
    }
    return std::optional<PlatformList>(std::move(list));
}

// What the object's keys gave, before the checks that need the whole object.
struct ManifestFields {
    // There is no has_version flag because version cannot be null, so its presence alone marks the
    // key as seen for both "version" and "name".
    std::optional<Version> version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<PlatformList> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
    // "null" counts as given for duplicate detection.
    bool has_notes = false, has_pub_date = false, has_platforms = false;
    bool has_url = false, has_signature = false;
};

// Reads an optional member the first time its key comes; `given` marks the key as seen ("null"
// included), so a second one is a duplicate before its value is read.
template <typename T, typename Read>
Result<void> read_once(bool& given, std::string_view name, std::optional<T>& target, Read read) {
    if (given)
        return std::unexpected(duplicate(name));
    Result<std::optional<T>> value = read();
    if (!value)
        return std::unexpected(value.error());
    // given is set only after a successful read; a failed read ends the whole parse anyway.
    given = true;
    target = std::move(*value);
    return {};
}

Result<void> read_member(JsonReader& reader, const std::string& key, ManifestFields& fields) {
    // Only the duplicate check, for members whose value needs more than read_once's single read
    // call.
    auto once = [&](bool given, std::string_view name) -> Result<void> {
        if (given)
            return std::unexpected(duplicate(name));
        return {};
    };
    // "name" and "version" share one slot, so {"name":"1.0.0","version":"1.0.0"} fails with
    // "duplicate field `version`" whichever key came first.
    if (key == "version" || key == "name") {
        if (auto ok = once(fields.version.has_value(), "version"); !ok)
            return ok;
        auto version = read_version(reader);
        if (!version)
            return std::unexpected(version.error());
        fields.version = std::move(*version);
        return {};
    }
    if (key == "notes")
        return read_once(fields.has_notes, key, fields.notes,
                         [&] { return read_optional_string(reader); });
    if (key == "pub_date")
        return read_once(fields.has_pub_date, key, fields.pub_date,
                         [&] { return read_optional_string(reader); });
    // The top-level signature is any string or null; unlike url it gets no format check here.
    if (key == "signature")
        return read_once(fields.has_signature, key, fields.signature,
                         [&] { return read_optional_string(reader); });
    if (key == "url") {
        if (auto ok = once(fields.has_url, key); !ok)
            return ok;
        auto is_null = reader.read_null();
        if (!is_null)
            return std::unexpected(detail(is_null.error()));
        // The key counts as seen once its null-ness is known, so "url": null still makes a later
        // "url" a duplicate while leaving fields.url empty.
        fields.has_url = true;
        if (*is_null)
            return {};
        auto url = read_url(reader);
        if (!url)
            return std::unexpected(url.error());
        fields.url = std::move(*url);
        return {};
    }
    if (key == "platforms")
        return read_once(fields.has_platforms, key, fields.platforms,
                         [&] { return read_platforms(reader); });
    // Unknown top-level keys are skipped, but their values must still be well-formed JSON.
    if (auto skipped = reader.skip_value(); !skipped)
        return std::unexpected(detail(skipped.error()));
    return {};
}

Result<ManifestFields> read_fields(std::string_view text) {
    JsonReader reader(text);
    if (auto opened = reader.begin_object("struct ReleaseManifest"); !opened)
        return std::unexpected(detail(opened.error()));
    ManifestFields fields;
    for (;;) {
        auto key = reader.next_key();
        if (!key)
            return std::unexpected(detail(key.error()));
        if (!*key)
            break;
        if (auto read = read_member(reader, **key, fields); !read)
            return std::unexpected(read.error());
    }
    // finish is the reader's end-of-text check, run only after the object's closing brace.
    if (auto end = reader.finish(); !end)
        return std::unexpected(detail(end.error()));
    return fields;
}

} // namespace

// Unlike the manifest readers, errors here use text(), which carries the reader's position.
std::expected<void, std::string> check_json_text(std::string_view text) {
    JsonReader reader(text);
    if (auto skipped = reader.skip_value(); !skipped)
        return std::unexpected(skipped.error().text());
    if (auto end = reader.finish(); !end)
        return std::unexpected(end.error().text());
    return {};
}

std::expected<ReleaseManifest, std::string> read_release_manifest(std::string_view text) {
    auto fields = read_fields(text);
    if (!fields)
        return std::unexpected(fields.error());
    // Checked only after the whole object is read, so a syntax error later in the text is reported
    // ahead of a missing version.
    if (!fields->version)
        return std::unexpected(missing("version"));

    ReleaseManifest manifest;
    manifest.version = std::move(*fields->version);
    manifest.notes = std::move(fields->notes);
    // The date is parsed only after the object is read, and its error is prefixed with the field
    // name, e.g. "invalid value for `pub_date`: invalid month".
    if (fields->pub_date) {
        auto date = parse_rfc3339(*fields->pub_date);
        if (!date)
            return std::unexpected("invalid value for `pub_date`: " + date.error());
        manifest.pub_date = *date;
    }
    manifest.platforms = std::move(fields->platforms);
    manifest.url = std::move(fields->url);
    manifest.signature = std::move(fields->signature);
    if (!manifest.platforms) {
        if (!manifest.url)
            return std::unexpected("the `url` field was not set on the updater response");
        if (!manifest.signature)
            return std::unexpected("the `signature` field was not set on the updater response");
    }
    return manifest;
}

} // namespace nolt::update
