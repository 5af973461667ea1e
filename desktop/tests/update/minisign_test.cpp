// Signatures and keys made by Debian's minisign, read and checked by ours.

#include "core/base64.h"
#include "minisign/minisign_files.h"
#include "minisign/minisign_verify.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace nolt::update {
namespace {

using test::base64_of;

// The temp folder and both key pairs are made once per suite, because each key runs the external
// minisign tool. They are heap pointers set in SetUpTestSuite so that they outlive every test
// until TearDownTestSuite.
class MinisignTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        key_ = new test::MinisignKey(test::make_minisign_key(dir_->path(), "release"));
        other_ = new test::MinisignKey(test::make_minisign_key(dir_->path(), "other"));
    }
    static void TearDownTestSuite() {
        // The keys are deleted before dir_, whose destructor removes the files they name.
        delete key_;
        delete other_;
        delete dir_;
    }

    // Signs `content` and verifies `verified_content` with the release key.
    std::expected<void, std::string> sign_and_verify(const std::string& content,
                                                     const std::string& verified_content,
                                                     bool legacy = false,
                                                     const test::MinisignKey* signer = nullptr) {
        // Every call rewrites the same "payload" file. signer picks another key for signing, while
        // verify_text always checks with key_.
        const std::string file = dir_->file("payload");
        test::write_file(file, content);
        const std::string signature = test::minisign_sign(signer ? *signer : *key_, file,
                                                          "timestamp:1\tfile:payload", legacy);
        return verify_text(signature, verified_content);
    }

    static std::expected<void, std::string> verify_text(const std::string& signature_base64,
                                                        const std::string& content) {
        // Decodes the configured Base64 public key and signature, returns the first decode error,
        // then verifies the content's raw bytes.
        auto key = decode_public_key(key_->public_base64);
        if (!key)
            return std::unexpected(key.error());
        auto signature = decode_signature(signature_base64);
        if (!signature)
            return std::unexpected(signature.error());
        return verify_minisign(
            *key, *signature,
            std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    }

    // Returns the signature file as plain text rather than Base64, so tests can edit its lines
    // before encoding it themselves.
    static std::string signature_text(const std::string& content) {
        const std::string file = dir_->file("payload");
        test::write_file(file, content);
        test::minisign_sign(*key_, file, "timestamp:1\tfile:payload");
        return test::read_file(file + ".minisig");
    }

    static test::TempDir* dir_;
    static test::MinisignKey* key_;
    static test::MinisignKey* other_;
};

test::TempDir* MinisignTest::dir_ = nullptr;
test::MinisignKey* MinisignTest::key_ = nullptr;
test::MinisignKey* MinisignTest::other_ = nullptr;

// Covers the default and legacy (-l) signatures on a 100000-byte payload, plus an empty payload in
// default mode.
TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignatures) {
    const std::string content(100000, 'x');
    EXPECT_TRUE(sign_and_verify(content, content));
    EXPECT_TRUE(sign_and_verify(content, content, true));
    EXPECT_TRUE(sign_and_verify("", ""));
}

// These three failures are told apart: a signature from a different key id, and content changed in
// one byte under both signing modes.
TEST_F(MinisignTest, RefusesWhatWasNotSignedByTheKey) {
    EXPECT_EQ(sign_and_verify("installer", "installer", false, other_).error(),
              "The signature was created with a different key than the one provided");
    EXPECT_EQ(sign_and_verify("installer", "installeR").error(),
              "The signature verification failed");
    EXPECT_EQ(sign_and_verify("installer", "installeR", true).error(),
              "The signature verification failed");
}

// The trusted comment is part of what the global signature covers. The replacement is exactly 12
// bytes like "file:payload", so the file layout holds and only the signed text differs.
TEST_F(MinisignTest, RefusesATamperedTrustedComment) {
    std::string text = signature_text("installer");
    const auto at = text.find("file:payload");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 12, "file:other!!");
    EXPECT_EQ(verify_text(base64_of(text), "installer").error(),
              "The signature verification failed");
}

TEST_F(MinisignTest, ReadsCrLfLineEnds) {
    std::string text = signature_text("installer");
    std::string crlf;
    // Every \n gets a \r before it; the reader must still accept the file.
    for (char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    EXPECT_TRUE(verify_text(base64_of(crlf), "installer"));
}

// A minisign signature file has four lines: untrusted comment, signature, trusted comment, global
// signature.
TEST_F(MinisignTest, EncodingFaults) {
    const std::string good = signature_text("installer");
    auto lines = [&] {
        std::vector<std::string> out;
        std::size_t start = 0;
        // The file ends in \n, so the loop stops with start == size and leaves no empty last
        // entry.
        while (start < good.size()) {
            auto end = good.find('\n', start);
            out.push_back(good.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }();
    ASSERT_EQ(lines.size(), 4u);
    // The signature line with its algorithm changed from "ED" to "EX".
    auto bytes = *base64_decode(lines[1]);
    // Byte 1 of the decoded signature line is the second byte of the algorithm id.
    bytes[1] = 'X';
    const std::string other_algorithm =
        lines[0] + "\n" + base64_encode(bytes) + "\n" + lines[2] + "\n" + lines[3] + "\n";
    struct Case {
        std::string signature_base64;
        std::string error_start;
    };
    // The cases are: outer text that is not Base64, decoded bytes that are not signature text, too
    // few lines, a first line that is not an untrusted comment, an extra character on the
    // signature line, a trailing line, and an unknown algorithm. Only each message's start is
    // compared.
    const Case cases[] = {
        {"not base64!", "the signature is not valid Base64: "},
        {base64_of("\xff\xfe"), "failed to decode the signature: it must be the Base64"},
        {base64_of(lines[0] + "\n" + lines[1] + "\n"), "Invalid encoding in minisign data"},
        {base64_of("comment\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3]),
         "Invalid encoding in minisign data"},
        {base64_of(lines[0] + "\n" + lines[1] + "x\n" + lines[2] + "\n" + lines[3]),
         "Invalid encoding in minisign data"},
        {base64_of(good + "trailing\n"), "Invalid encoding in minisign data"},
        {base64_of(other_algorithm),
         "This signature algorithm is not supported by this implementation"},
    };
    for (const auto& c : cases) {
        auto result = verify_text(c.signature_base64, "installer");
        ASSERT_FALSE(result) << c.error_start;
        EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
    }
    // "AAAA" decodes to three bytes, too short for a key, and is refused with the same encoding
    // error.
    EXPECT_EQ(decode_public_key(base64_of("untrusted comment: x\nAAAA\n")).error(),
              "Invalid encoding in minisign data");
}

// The trusted comment is split at TABs, and only the first "version:" field counts. After leading
// "v"s are dropped it must equal the announced version, build metadata included. A comment with no
// such field passes, as does one whose version follows a space.
TEST(SignedVersion, TheTrustedCommentMustNameTheAnnouncedVersion) {
    struct Case {
        const char* comment;
        const char* announced;
        bool passes;
    };
    const Case cases[] = {
        {"timestamp:1\tfile:kivo.exe", "0.3.0", true},
        {"timestamp:1\tversion:0.3.0", "0.3.0", true},
        {"version:vv0.3.0\tfile:x", "0.3.0", true},
        {"timestamp:1\tversion:0.4.0", "0.3.0", false},
        {"version:0.3.0+b2", "0.3.0+b1", false},
        {"version:0.3.0", "0.3.0+b1", false},
        {"version:nightly", "nightly", true},
        {"version:nightly", "0.3.0", false},
        {"timestamp:1 version:0.4.0", "0.3.0", true},    // not a TAB-separated field
        {"version:0.3.0\tversion:0.4.0", "0.3.0", true}, // the first field counts
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_signed_version(c.comment, c.announced).has_value(), c.passes) << c.comment;
    // The full message names both versions.
    EXPECT_EQ(check_signed_version("version:0.4.0", "0.3.0").error(),
              "The update was signed for version 0.4.0 but the update endpoint announced version "
              "0.3.0. The endpoint response may have been tampered with to force installing a "
              "different release.");
}

} // namespace
} // namespace nolt::update
