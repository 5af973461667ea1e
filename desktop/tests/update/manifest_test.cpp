/*
 * Tests for three things: reading release manifests, the RFC 3339 date parser, and choosing a
 * platform entry for the configured installer kind. Each table test loops over its cases and
 * streams the input text with every assertion, so a failing case names itself. Date cases go
 * through parse_rfc3339 and then format_release_date. Manifest errors go through error_of, which
 * gives the read's error message on failure and an empty string on success.
 */
#include "check/platform_choice.h"
#include "manifest/release_manifest.h"
#include "manifest/rfc3339.h"

#include <gtest/gtest.h>

namespace nolt::update {
namespace {

// The shown form is not RFC 3339. The hour loses its leading zero (09 → 9). The fraction is cut to
// at most nine digits, with trailing zeros dropped but at least one digit kept (.250 → .25, none →
// .0, ten digits → nine). The offset gains seconds (+09:30 → +09:30:00). Lowercase t and z are
// accepted, -00:00 becomes +00:00:00, and a leap second 23:59:60 is shown as 23:59:59.999999999.
TEST(ReleaseDate, ParsesAndWritesTheDateText) {
    struct Case {
        const char* rfc3339;
        const char* shown;
    };
    const Case cases[] = {
        {"2024-01-15T12:00:00Z", "2024-01-15 12:00:00.0 +00:00:00"},
        {"2024-01-15t12:00:00z", "2024-01-15 12:00:00.0 +00:00:00"},
        {"2024-01-15T09:05:07.250+09:30", "2024-01-15 9:05:07.25 +09:30:00"},
        {"2024-02-29T23:59:59.123456789-05:00", "2024-02-29 23:59:59.123456789 -05:00:00"},
        {"2024-01-15T12:00:00.1234567891Z", "2024-01-15 12:00:00.123456789 +00:00:00"},
        {"2000-02-29T00:00:00-00:00", "2000-02-29 0:00:00.0 +00:00:00"},
        {"2016-12-31T23:59:60Z", "2016-12-31 23:59:59.999999999 +00:00:00"},
    };
    for (const auto& c : cases) {
        auto date = parse_rfc3339(c.rfc3339);
        // ASSERT ends the test at the first unparsed case, so *date below is never read from an
        // error.
        ASSERT_TRUE(date) << c.rfc3339 << ": " << date.error();
        EXPECT_EQ(format_release_date(*date), c.shown) << c.rfc3339;
    }
}

// Each text breaks one rule: month outside 1..12, a day past the month's end (Feb 29 in 2023, Apr
// 31), hour 24, minute 60, second 61, a space for T, no offset, an offset without a colon, a dot
// with no digits, a date alone, a two-digit year, trailing text, or an offset hour of 24. Second
// 60 is refused at 12:00 although the test above accepts it at 23:59.
TEST(ReleaseDate, RefusesWhatIsNotRfc3339) {
    const char* cases[] = {
        "2024-13-01T00:00:00Z",
        "2024-00-10T00:00:00Z",
        "2023-02-29T00:00:00Z",
        "2024-04-31T00:00:00Z",
        "2024-01-15T24:00:00Z",
        "2024-01-15T12:60:00Z",
        "2024-01-15T12:00:61Z",
        "2024-01-15T12:00:60Z",
        "2024-01-15 12:00:00Z",
        "2024-01-15T12:00:00",
        "2024-01-15T12:00:00+0900",
        "2024-01-15T12:00:00.Z",
        "2024-01-15",
        "24-01-15T12:00:00Z",
        "2024-01-15T12:00:00Zx",
        "2024-01-15T12:00:00+24:00",
    };
    for (const char* text : cases)
        EXPECT_FALSE(parse_rfc3339(text)) << text;
}

// Reads and gives the manifest or its error text.
std::string error_of(const std::string& json) {
    // No case below expects an empty error, so a read that wrongly succeeds shows up as a
    // mismatch.
    auto manifest = read_release_manifest(json);
    return manifest ? "" : manifest.error();
}

// The expected texts show the reader's rules. A field given twice is refused even when one value
// is null. "name" is read as the same field as "version". A missing or null url is reported before
// a missing signature. Each platforms entry needs its own url and signature. A wrong JSON type is
// reported with what was expected.
TEST(ReleaseManifest, ErrorTexts) {
    struct Case {
        const char* json;
        const char* error;
    };
    const Case cases[] = {
        {R"({"notes":"x","url":"https://a/b","signature":"s"})", "missing field `version`"},
        {R"({"version":"0.3.0","name":"0.3.0","url":"https://a/b","signature":"s"})",
         "duplicate field `version`"},
        {R"({"name":"0.3.0","version":"0.3.0"})", "duplicate field `version`"},
        {R"({"version":"0.3.0","notes":null,"notes":"b","url":"https://a","signature":"s"})",
         "duplicate field `notes`"},
        {R"({"version":"0.3.0","signature":"s"})",
         "the `url` field was not set on the updater response"},
        {R"({"version":"0.3.0"})", "the `url` field was not set on the updater response"},
        {R"({"version":"0.3.0","url":"https://a/b"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version":"0.3.0","url":null,"signature":null})",
         "the `url` field was not set on the updater response"},
        {R"({"version":"0.3.0","pub_date":"2024-13-01T00:00:00Z","url":"https://a","signature":"s"})",
         "invalid value for `pub_date`: invalid month"},
        {R"({"version":"0.3","url":"https://a","signature":"s"})",
         "unexpected end of input while parsing patch version number"},
        {R"({"version":3,"url":"https://a","signature":"s"})",
         "invalid type: integer `3`, expected a string"},
        {R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://a"}}})",
         "missing field `signature`"},
        {R"({"version":"0.3.0","platforms":{"a":{"url":"https://a","signature":"s"},"a":{"url":"https://a","signature":"s"}}})",
         "duplicate field `a`"},
        {R"({"version":"0.3.0","platforms":[]})", "invalid type: sequence, expected a map"},
        {R"([])", "invalid type: sequence, expected struct ReleaseManifest"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.json), c.error) << c.json;
    // The URL parser's own reason, whatever its words.
    EXPECT_NE(error_of(R"({"version":"0.3.0","url":"not a url","signature":"s"})"), "");
}

// The first manifest shows that leading "v"s are stripped even when doubled ("vv0.3.0+7" →
// "0.3.0+7"), that build metadata is kept, and that unknown fields such as "extra" are skipped
// whatever their shape.
TEST(ReleaseManifest, ReadsBothForms) {
    auto single = read_release_manifest(
        R"({"version":"vv0.3.0+7","notes":"Fixes","pub_date":"2024-01-15T12:00:00Z",
            "url":"https://updates.example/k.exe","signature":"c2ln","extra":[1,{"a":2}]})");
    ASSERT_TRUE(single) << single.error();
    EXPECT_EQ(single->version.text(), "0.3.0+7");
    EXPECT_EQ(single->notes, "Fixes");
    ASSERT_TRUE(single->pub_date);
    EXPECT_EQ(single->pub_date->year, 2024);
    EXPECT_EQ(single->url, "https://updates.example/k.exe");
    // With no "platforms" member, the optional platforms stays empty.
    EXPECT_FALSE(single->platforms);

    // With "platforms" the top-level address and signature may be absent.
    auto platforms = read_release_manifest(
        R"({"name":"0.3.0","notes":null,"pub_date":null,"platforms":{
            "windows-x86_64":{"url":"https://a/1","signature":"s1","size":5}}})");
    // The second manifest takes "name" as the version, and reads null notes and pub_date as
    // absent.
    ASSERT_TRUE(platforms) << platforms.error();
    EXPECT_FALSE(platforms->notes);
    EXPECT_FALSE(platforms->pub_date);
    ASSERT_TRUE(platforms->platforms);
    // Platforms are kept as key/value pairs in input order; extra entry fields such as "size" are
    // dropped.
    EXPECT_EQ(platforms->platforms->at(0).second, (PlatformEntry{"https://a/1", "s1"}));
}

// With kind "nsis", "windows-x86_64-nsis" is tried before "windows-x86_64". With "msi" there is no
// matching suffixed entry, so the plain one is chosen. An unknown kind yields only the plain key.
TEST(PlatformChoice, PrefersTheInstallerKindThenFallsBack) {
    UpdaterSettings settings;
    settings.installer_kind = "nsis";
    auto manifest = read_release_manifest(
        R"({"version":"0.3.0","platforms":{
            "windows-x86_64":{"url":"https://a/plain","signature":"p"},
            "windows-x86_64-nsis":{"url":"https://a/nsis","signature":"n"}}})");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(choose_platform_entry(*manifest, settings)->url, "https://a/nsis");
    settings.installer_kind = "msi";
    EXPECT_EQ(choose_platform_entry(*manifest, settings)->url, "https://a/plain");
    settings.installer_kind = "unknown";
    EXPECT_EQ(platform_keys(settings), std::vector<std::string>{"windows-x86_64"});

    settings.installer_kind = "nsis";
    auto darwin = read_release_manifest(
        R"({"version":"0.3.0","platforms":{"darwin-aarch64":{"url":"https://a","signature":"s"}}})");
    ASSERT_TRUE(darwin);
    // When no key matches, the error lists every key that was tried, in the order tried.
    EXPECT_EQ(choose_platform_entry(*darwin, settings).error(),
              "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` "
              "were found in the response `platforms` object");
}

} // namespace
} // namespace nolt::update
