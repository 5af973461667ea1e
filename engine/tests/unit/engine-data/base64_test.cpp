#include "core/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nolt {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(Base64, EncodesRfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
        auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded;
        EXPECT_EQ(*decoded, bytes_of(plain));
    }
}

TEST(Base64, UsesPlusAndSlash) {
    const std::vector<std::uint8_t> bytes{0xfb, 0xff, 0xbf};
    EXPECT_EQ(base64_encode(bytes), "+/+/");
    EXPECT_EQ(base64_decode("+/+/").value(), bytes);
}

TEST(Base64, RoundTripsAllByteValues) {
    std::vector<std::uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    for (std::size_t length = 0; length <= bytes.size(); length += 37) {
        std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + length);
        EXPECT_EQ(base64_decode(base64_encode(part)).value(), part) << length;
    }
}

TEST(Base64, DecodingIsStrict) {
    const char* rejected[] = {
        "Zg",       // missing padding
        "Zm8",      // missing padding
        "Zg=",      // short padding
        "-_-_",     // URL-safe alphabet
        "Zm9v\n",   // trailing line break
        " Zm9v",    // leading blank
        "Zm 9v",    // blank inside
        "Zh==",     // non-zero bits after the last byte
        "Zm9=",     // non-zero bits after the last byte
        "Z===",     // too much padding
        "Zg==Zg==", // padding in the middle
        "=Zg=",     // padding first
        "Zm9v====", // a whole group of padding
    };
    for (const char* text : rejected) {
        EXPECT_FALSE(base64_decode(text).has_value()) << '"' << text << '"';
    }
}

} // namespace
} // namespace nolt
