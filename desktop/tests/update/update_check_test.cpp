/*
 * Tests run_update_check against a FakeHttpClient with routed answers. Settings come from
 * make_updater_settings with current version 0.2.0 and installer kind "nsis", so the platform keys
 * tried are "windows-x86_64-nsis" then "windows-x86_64". The tests cover a single endpoint's
 * outcome, the order over several endpoints, the request headers, endpoint placeholder filling and
 * checks on the configuration.
 */
#include "check/endpoint_template.h"
#include "check/update_check.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace nolt::update {
namespace {

using test::FakeHttpClient;
using test::FakeResponse;

constexpr const char* first = "https://one.example/updates/windows.json";
constexpr const char* second = "https://two.example/updates/windows.json";

// The config holds the endpoints, the public key "key" and installer kind "nsis"; the program
// reports version 0.2.0.
UpdaterSettings settings_for(std::vector<std::string> endpoints) {
    auto settings = make_updater_settings(UpdaterConfig{std::move(endpoints), "key", "nsis"},
                                          ProgramInfo{"Kivo", "0.2.0", {"/opt/kivo/noltbox"}});
    EXPECT_TRUE(settings) << settings.error();
    return *settings;
}

// The body is sent as one chunk, with Content-Length.
FakeResponse json_answer(std::string body, int status = 200) {
    return FakeResponse{status, {std::move(body)}, true, std::nullopt};
}

// Builds a manifest in the platforms form, so no top-level url or signature is needed.
std::string manifest(const std::string& version, const std::string& platforms) {
    return R"({"version":")" + version + R"(","notes":"n","platforms":{)" + platforms + "}}";
}

// 204 means no update. The same version, or the same version with a "v" prefix, is not newer.
// "0.2.0-beta" ranks below 0.2.0, and "0.2.0+hotfix" counts as newer here. When both entries
// exist, nsis is chosen. A non-2xx status gives the generic fetch error rather than the body's
// contents.
TEST(UpdateCheck, OutcomeOfOneEndpoint) {
    struct Case {
        FakeResponse answer;
        std::optional<std::string> found_url; // nullopt: no update
        std::string error;                    // empty: the check succeeded
    };
    const std::string plain = R"("windows-x86_64":{"url":"https://dl/plain","signature":"p"})";
    const std::string nsis = R"("windows-x86_64-nsis":{"url":"https://dl/nsis","signature":"n"})";
    const Case cases[] = {
        {FakeResponse{204, {}, true, std::nullopt}, std::nullopt, ""},
        {json_answer(manifest("0.2.0", "")), std::nullopt, ""},
        {json_answer(manifest("v0.2.0", "")), std::nullopt, ""},
        {json_answer(manifest("0.2.0-beta", plain)), std::nullopt, ""},
        {json_answer(manifest("0.3.0", plain)), "https://dl/plain", ""},
        {json_answer(manifest("0.3.0", plain + "," + nsis)), "https://dl/nsis", ""},
        {json_answer(manifest("0.2.0+hotfix", plain)), "https://dl/plain", ""},
        {json_answer(manifest("0.3.0", R"("darwin-aarch64":{"url":"https://a","signature":"s"})")),
         std::nullopt,
         "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were "
         "found in the response `platforms` object"},
        {json_answer("{}", 404), std::nullopt,
         "Could not fetch a valid release JSON from the remote"},
        {json_answer(R"({"version":"0.3.0","url":"https://a"})"), std::nullopt,
         "the `signature` field was not set on the updater response"},
        {json_answer(R"({"version":"vv0.3","url":"https://a","signature":"s"})"), std::nullopt,
         "unexpected end of input while parsing patch version number"},
    };
    for (const auto& c : cases) {
        FakeHttpClient http;
        http.route(first, c.answer);
        auto result = run_update_check(settings_for({first}), http, {});
        if (!c.error.empty()) {
            ASSERT_FALSE(result) << c.error;
            EXPECT_EQ(result.error(), c.error);
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        // The result nests two layers: the outer error is a failed check, and an empty inner
        // optional means no update.
        ASSERT_EQ(result->has_value(), c.found_url.has_value())
            << (c.found_url ? *c.found_url : "");
        if (c.found_url) {
            EXPECT_EQ((*result)->download_url, *c.found_url);
            EXPECT_EQ((*result)->current_version, "0.2.0");
        }
    }
}

TEST(UpdateCheck, GoesThroughEndpointsInOrder) {
    const std::string good =
        manifest("0.3.0", R"("windows-x86_64":{"url":"https://dl","signature":"s"})");
    {
        // No answer, then a manifest: the failure is forgotten.
        FakeHttpClient http;
        // first is unrouted, so it fails to connect, and the check moves on to second.
        http.route(second, json_answer(good));
        auto result = run_update_check(settings_for({first, second}), http, {});
        ASSERT_TRUE(result && *result);
        EXPECT_EQ(http.requests().size(), 2u);
    }
    {
        // Every endpoint silent: the last failure, naming its address.
        FakeHttpClient http;
        auto result = run_update_check(settings_for({first, second}), http, {});
        ASSERT_FALSE(result);
        // The last failure is second's connection error, whose text includes its URL.
        EXPECT_NE(result.error().find(second), std::string::npos) << result.error();
    }
    {
        // A manifest that does not read is remembered; a later 404 does not replace it.
        FakeHttpClient http;
        // The manifest lacks "version". That read error is kept over the later 404's fetch error.
        http.route(first, json_answer(R"({"url":"https://a"})"));
        http.route(second, json_answer("", 404));
        auto result = run_update_check(settings_for({first, second}), http, {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "missing field `version`");
    }
    {
        // A 2xx body that is not JSON ends the check at once.
        FakeHttpClient http;
        // An HTML body with a 2xx status is a decode error that stops the loop, so second is never
        // requested.
        http.route(first, json_answer("<html>maintenance</html>"));
        http.route(second, json_answer(good));
        auto result = run_update_check(settings_for({first, second}), http, {});
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("error decoding response body: ")) << result.error();
        EXPECT_EQ(http.requests().size(), 1u);
    }
    {
        // 204 anywhere ends the check with no update, whatever came before.
        FakeHttpClient http;
        // first fails to connect, then second answers 204; the result is no update rather than an
        // error.
        http.route(second, FakeResponse{204, {}, true, std::nullopt});
        auto result = run_update_check(settings_for({first, second}), http, {});
        ASSERT_TRUE(result);
        EXPECT_FALSE(*result);
    }
}

TEST(UpdateCheck, RequestCarriesAcceptAndUserAgent) {
    FakeHttpClient http;
    http.route(first, FakeResponse{204, {}, true, std::nullopt});
    ASSERT_TRUE(run_update_check(settings_for({first}), http, {}));
    const auto requests = http.requests();
    ASSERT_EQ(requests.size(), 1u);
    std::map<std::string, std::string> headers;
    for (const auto& header : requests[0].headers)
        headers[header.name] = header.value;
    EXPECT_EQ(headers["Accept"], "application/json");
    // The User-Agent ends with the current program version.
    EXPECT_EQ(headers["User-Agent"], "noltbox-updater/0.2.0");
}

TEST(UpdateCheck, EndpointPlaceholders) {
    auto settings = settings_for({first});
    // "+" in the version is percent-encoded as %2B when filled into the URL.
    settings.current_version_text = "0.2.0+abc";
    EXPECT_EQ(fill_endpoint("https://u/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}",
                            settings),
              "https://u/windows/x86_64/0.2.0%2Babc/nsis");
    // Percent-encoded braces are recognised as placeholders too.
    EXPECT_EQ(fill_endpoint("https://u/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D", settings),
              "https://u/windows-x86_64");
}

// The https check ignores case, and an empty installer kind is accepted.
TEST(UpdaterSettings, EndpointsMustExistAndUseHttps) {
    const ProgramInfo program{"Kivo", "0.2.0", {}};
    EXPECT_EQ(make_updater_settings(UpdaterConfig{{}, "k", "nsis"}, program).error(),
              "Updater does not have any endpoints set.");
    EXPECT_EQ(make_updater_settings(UpdaterConfig{{"http://u/windows.json"}, "k", "nsis"}, program)
                  .error(),
              "The configured updater endpoint must use a secure protocol like `https`.");
    EXPECT_TRUE(make_updater_settings(UpdaterConfig{{"HTTPS://u/w.json"}, "k", ""}, program));
}

} // namespace
} // namespace nolt::update
