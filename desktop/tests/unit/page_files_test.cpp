/*
 * Tests PageFiles, which keeps brotli-compressed page files keyed by path together with script
 * digests, and the policy and content-type helpers beside it. The fixture compresses sample texts
 * with the real encoder. The tests check that lookup decompresses on every call and gives nothing
 * for unknown, unslashed or undecodable keys. They check that serve tries the exact path, then the
 * path plus .html, then the folder's /index.html, and finally the start page. The HTML policy
 * gains a script-src line built from the digests.
 */
#include "config/content_policy.h"
#include "config/page_files.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace noltbox {
namespace {

// The buffer is sized by the encoder's worst-case bound plus slack, so a single call has room;
// size goes in as the buffer length and comes back as the bytes written, which then trims the
// vector.
std::vector<std::uint8_t> compress(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(
        BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

class PageFilesTest : public ::testing::Test {
  protected:
    // A large script, so decompression must grow its buffer well past the stored length.
    const std::string big_script = std::string(200000, 'x') + "\n";
    const std::vector<std::uint8_t> index = compress("<!doctype html><p>start</p>");
    const std::vector<std::uint8_t> about = compress("<p>about</p>");
    const std::vector<std::uint8_t> docs_index = compress("<p>docs</p>");
    const std::vector<std::uint8_t> main_js = compress(big_script);
    // Stored bytes that lookup rejects, so the file counts as absent both to lookup and to serve.
    const std::vector<std::uint8_t> broken = {0x1b, 0x00, 0xff, 0xff};
    const std::array<StoredPageFile, 5> files = {
        StoredPageFile{"/index.html", index}, StoredPageFile{"/about.html", about},
        StoredPageFile{"/docs/index.html", docs_index}, StoredPageFile{"/main.js", main_js},
        StoredPageFile{"/broken.js", broken}};
    const std::array<std::string_view, 2> digests = {"'sha256-main'", "'sha256-i18n'"};
    // Declared after the arrays it is built from, so members initialise in order and files and
    // digests exist first and are destroyed after it.
    PageFiles page{PageFileTable{files, digests}};
};

TEST_F(PageFilesTest, LookupDecompressesEachRequestAnew) {
    EXPECT_EQ(page.lookup("/main.js"), big_script);
    EXPECT_EQ(page.lookup("/main.js"), big_script);
    EXPECT_FALSE(page.lookup("/missing.js").has_value());
    EXPECT_FALSE(page.lookup("/broken.js").has_value());
    EXPECT_FALSE(page.lookup("main.js").has_value()); // keys have their leading "/"
}

// Any path that does not resolve, including a missing icon, a traversal attempt and a file that
// fails to decompress, ends at the start page instead of an error.
TEST_F(PageFilesTest, ServingFallsBackToHtmlThenIndexThenTheStartPage) {
    struct Case {
        const char* path;
        const char* served_key;
    };
    const Case cases[] = {
        {"/index.html", "/index.html"}, {"/main.js", "/main.js"},
        {"/about", "/about.html"},      {"/docs", "/docs/index.html"},
        {"/", "/index.html"},           {"/favicon.ico", "/index.html"},
        {"/broken.js", "/index.html"},  {"/../etc/passwd", "/index.html"},
    };
    for (const auto& c : cases) {
        auto served = page.serve(c.path);
        ASSERT_TRUE(served.has_value()) << c.path;
        EXPECT_EQ(served->key, c.served_key) << c.path;
    }
}

// With no /index.html the last fallback has nothing to give, so serve returns no value.
TEST_F(PageFilesTest, NoStartPageMeansNothingToServe) {
    const std::array<StoredPageFile, 1> only_script = {StoredPageFile{"/main.js", main_js}};
    PageFiles without_index{PageFileTable{only_script, {}}};
    EXPECT_FALSE(without_index.serve("/favicon.ico").has_value());
}

// The configured policy stays unchanged, and "; script-src 'self'" is appended followed by each
// digest in table order.
TEST_F(PageFilesTest, PolicyAddsScriptSrcWithSelfAndTheDigestsInOrder) {
    const std::string configured = "default-src 'self'; style-src 'self' 'unsafe-inline'; "
                                   "img-src 'self' data:; connect-src ipc: http://ipc.localhost";
    EXPECT_EQ(policy_for_html(configured, page.digests_for("/index.html")),
              configured + "; script-src 'self' 'sha256-main' 'sha256-i18n'");
}

TEST(ContentTypes, ByExtension) {
    EXPECT_EQ(content_type_for("/index.html"), "text/html");
    EXPECT_EQ(content_type_for("/main.js"), "text/javascript");
    EXPECT_EQ(content_type_for("/style.css"), "text/css");
    EXPECT_EQ(content_type_for("/x.bin"), "application/octet-stream");
    EXPECT_TRUE(is_html("text/html"));
    EXPECT_FALSE(is_html("text/javascript"));
}

} // namespace
} // namespace noltbox
