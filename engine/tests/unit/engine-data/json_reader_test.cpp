// The strict JSON reader: syntax, strings, number classes, generic values, depth and skipping.

#include "core/json/json_reader.h"
#include "core/json/json_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace nolt::json {
namespace {

Read<nlohmann::json> read_generic(std::string_view text) {
    return read_document<nlohmann::json>(text, [](JsonReader& r) { return r.read_value(); });
}

Read<bool> skip_whole(std::string_view text) {
    return read_document<bool>(text, [](JsonReader& r) -> Read<bool> {
        if (auto skipped = r.skip_value(); !skipped)
            return std::unexpected(skipped.error());
        return true;
    });
}

std::string nested_arrays(std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

struct ErrorCase {
    std::string input;
    JsonErrorKind kind;
    std::string text; // detail with position
};

TEST(JsonReaderTest, MalformedInputFailsWithDetailAndPosition) {
    const ErrorCase cases[] = {
        {"", JsonErrorKind::syntax, "EOF while parsing a value at line 1 column 0"},
        {"   \n ", JsonErrorKind::syntax, "EOF while parsing a value at line 2 column 1"},
        {"{", JsonErrorKind::syntax, "EOF while parsing an object at line 1 column 1"},
        {"[1,", JsonErrorKind::syntax, "EOF while parsing a value at line 1 column 3"},
        {"[1", JsonErrorKind::syntax, "EOF while parsing a list at line 1 column 2"},
        {"\"abc", JsonErrorKind::syntax, "EOF while parsing a string at line 1 column 4"},
        {"{} x", JsonErrorKind::syntax, "trailing characters at line 1 column 4"},
        {"{}\n}", JsonErrorKind::syntax, "trailing characters at line 2 column 1"},
        {"1 2", JsonErrorKind::syntax, "trailing characters at line 1 column 3"},
        {"\xEF\xBB\xBF{}", JsonErrorKind::syntax, "expected value at line 1 column 1"},
        {"{}\f", JsonErrorKind::syntax, "trailing characters at line 1 column 3"},
        {"[1,]", JsonErrorKind::syntax, "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", JsonErrorKind::syntax, "trailing comma at line 1 column 8"},
        {"[1 2]", JsonErrorKind::syntax, "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", JsonErrorKind::syntax, "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", JsonErrorKind::syntax, "expected `:` at line 1 column 6"},
        {"{1:2}", JsonErrorKind::syntax, "key must be a string at line 1 column 2"},
        {"01", JsonErrorKind::syntax, "invalid number at line 1 column 2"},
        {"1.", JsonErrorKind::syntax, "EOF while parsing a value at line 1 column 2"},
        {"1.e5", JsonErrorKind::syntax, "invalid number at line 1 column 3"},
        {"-", JsonErrorKind::syntax, "EOF while parsing a value at line 1 column 1"},
        {"+1", JsonErrorKind::syntax, "expected value at line 1 column 1"},
        {".5", JsonErrorKind::syntax, "expected value at line 1 column 1"},
        {"1e+", JsonErrorKind::syntax, "EOF while parsing a value at line 1 column 3"},
        {"tru", JsonErrorKind::syntax, "EOF while parsing a value at line 1 column 3"},
        {"nul1", JsonErrorKind::syntax, "expected ident at line 1 column 4"},
        {"NaN", JsonErrorKind::syntax, "expected value at line 1 column 1"},
        {"'a'", JsonErrorKind::syntax, "expected value at line 1 column 1"},
        {"\"\\x\"", JsonErrorKind::syntax, "invalid escape at line 1 column 3"},
        {"\"\\u12g4\"", JsonErrorKind::syntax, "invalid escape at line 1 column 6"},
        {"\"\\ud800\"", JsonErrorKind::syntax,
         "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", JsonErrorKind::syntax,
         "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\udc00\"", JsonErrorKind::syntax,
         "lone trailing surrogate in hex escape at line 1 column 7"},
        {"\"a\tb\"", JsonErrorKind::syntax,
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xC0\x80\"", JsonErrorKind::syntax, "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xED\xA0\x80\"", JsonErrorKind::syntax, "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xF4\x90\x80\x80\"", JsonErrorKind::syntax,
         "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xE2\x82\"", JsonErrorKind::syntax, "invalid UTF-8 in string at line 1 column 2"},
        {"\"a\x80\"", JsonErrorKind::syntax, "invalid UTF-8 in string at line 1 column 3"},
        {"\"\xFF\"", JsonErrorKind::syntax, "invalid UTF-8 in string at line 1 column 2"},
        {"{\"\xFF\":1}", JsonErrorKind::syntax, "invalid UTF-8 in string at line 1 column 3"},
        {"1e400", JsonErrorKind::wrong_kind, "number out of range at line 1 column 5"},
        {"18446744073709551616", JsonErrorKind::wrong_kind,
         "number out of range at line 1 column 20"},
        {"-9223372036854775809", JsonErrorKind::wrong_kind,
         "number out of range at line 1 column 20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto generic = read_generic(c.input);
        ASSERT_FALSE(generic.has_value());
        EXPECT_EQ(generic.error().kind, c.kind);
        EXPECT_EQ(generic.error().text(), c.text);
        // Skipping checks the same syntax (but not number ranges, which it does not read).
        if (c.kind == JsonErrorKind::syntax) {
            auto skipped = skip_whole(c.input);
            ASSERT_FALSE(skipped.has_value());
            EXPECT_EQ(skipped.error().text(), c.text);
        }
    }
}

TEST(JsonReaderTest, WhitespaceAroundTheValueIsAccepted) {
    for (std::string_view text : {" {} ", "\t[]\r\n", "\n\r\t 5 \n", "null"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(read_generic(text).has_value());
        EXPECT_TRUE(skip_whole(text).has_value());
    }
}

TEST(JsonReaderTest, StringsAreDecoded) {
    const std::pair<std::string, std::string> cases[] = {
        {R"("plain")", "plain"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\u0000")", std::string(1, '\0')},
        {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F"},
        {"\"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        auto value = read_generic(text);
        ASSERT_TRUE(value.has_value()) << value.error().text();
        EXPECT_EQ(value->get<std::string>(), expected);
    }
}

// Integer fields take numbers without fraction or exponent in range; -0 is not an integer.
TEST(JsonReaderTest, NumberClassesPerField) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> as_i64;
        std::optional<std::uint32_t> as_u32;
        std::optional<double> as_f64;
    };
    const Case cases[] = {
        {"0", 0, 0u, 0.0},
        {"5", 5, 5u, 5.0},
        {"-7", -7, std::nullopt, -7.0},
        {"-0", std::nullopt, std::nullopt, -0.0},
        {"5.0", std::nullopt, std::nullopt, 5.0},
        {"5e0", std::nullopt, std::nullopt, 5.0},
        {"5E+0", std::nullopt, std::nullopt, 5.0},
        {"1.5", std::nullopt, std::nullopt, 1.5},
        {"4294967295", 4294967295, 4294967295u, 4294967295.0},
        {"4294967296", 4294967296, std::nullopt, 4294967296.0},
        {"9223372036854775807", INT64_MAX, std::nullopt, 9223372036854775807.0},
        {"-9223372036854775808", INT64_MIN, std::nullopt, -9223372036854775808.0},
        {"9223372036854775808", std::nullopt, std::nullopt, 9223372036854775808.0},
        {"-9223372036854775809", std::nullopt, std::nullopt, -9223372036854775809.0},
        {"1e400", std::nullopt, std::nullopt, std::nullopt},
        {"-1e400", std::nullopt, std::nullopt, std::nullopt},
        {"1e-400", std::nullopt, std::nullopt, 0.0},
        {"0.1", std::nullopt, std::nullopt, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto i64 = read_document<std::int64_t>(c.text, [](JsonReader& r) { return r.read_i64(); });
        auto u32 = read_document<std::uint32_t>(c.text, [](JsonReader& r) { return r.read_u32(); });
        auto f64 = read_document<double>(c.text, [](JsonReader& r) { return r.read_f64(); });
        EXPECT_EQ(i64 ? std::optional(*i64) : std::nullopt, c.as_i64);
        EXPECT_EQ(u32 ? std::optional(*u32) : std::nullopt, c.as_u32);
        ASSERT_EQ(f64.has_value(), c.as_f64.has_value());
        if (f64) {
            EXPECT_EQ(*f64, *c.as_f64);
            EXPECT_EQ(std::signbit(*f64), std::signbit(*c.as_f64));
        }
        if (!i64) {
            EXPECT_EQ(i64.error().kind, JsonErrorKind::wrong_kind);
        }
        if (!u32) {
            EXPECT_EQ(u32.error().kind, JsonErrorKind::wrong_kind);
        }
    }
}

TEST(JsonReaderTest, WrongKindNamesWhatWasFoundAndExpected) {
    const std::pair<std::string, std::string> i64_cases[] = {
        {R"("5")", "invalid type: string \"5\", expected i64 at line 1 column 3"},
        {R"("a\"b\n")", "invalid type: string \"a\\\"b\\n\", expected i64 at line 1 column 8"},
        {"1.5", "invalid type: floating point `1.5`, expected i64 at line 1 column 3"},
        {"-0", "invalid type: floating point `-0`, expected i64 at line 1 column 2"},
        {"9223372036854775808",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {"true", "invalid type: boolean `true`, expected i64 at line 1 column 4"},
        {"null", "invalid type: null, expected i64 at line 1 column 4"},
        {"[1]", "invalid type: sequence, expected i64 at line 1 column 1"},
        {" {}", "invalid type: map, expected i64 at line 1 column 2"},
    };
    for (const auto& [text, expected] : i64_cases) {
        SCOPED_TRACE(text);
        auto value = read_document<std::int64_t>(text, [](JsonReader& r) { return r.read_i64(); });
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error().kind, JsonErrorKind::wrong_kind);
        EXPECT_EQ(value.error().text(), expected);
    }
    auto u32 = read_document<std::uint32_t>("-1", [](JsonReader& r) { return r.read_u32(); });
    EXPECT_EQ(u32.error().detail, "invalid value: integer `-1`, expected u32");
    auto text = read_document<std::string>("5", [](JsonReader& r) { return r.read_string(); });
    EXPECT_EQ(text.error().detail, "invalid type: integer `5`, expected a string");
    auto flag = read_document<bool>("1", [](JsonReader& r) { return r.read_bool(); });
    EXPECT_EQ(flag.error().detail, "invalid type: integer `1`, expected a boolean");
    // A malformed value reports its syntax error, not a wrong kind.
    auto broken = read_document<bool>("\"abc", [](JsonReader& r) { return r.read_bool(); });
    EXPECT_EQ(broken.error().detail, "EOF while parsing a string");
}

TEST(JsonReaderTest, GenericValuesKeepTheirNumberKinds) {
    const std::pair<std::string, nlohmann::json::value_t> cases[] = {
        {"5", nlohmann::json::value_t::number_unsigned},
        {"0", nlohmann::json::value_t::number_unsigned},
        {"18446744073709551615", nlohmann::json::value_t::number_unsigned},
        {"-5", nlohmann::json::value_t::number_integer},
        {"-9223372036854775808", nlohmann::json::value_t::number_integer},
        {"5.0", nlohmann::json::value_t::number_float},
        {"5e0", nlohmann::json::value_t::number_float},
        {"-0", nlohmann::json::value_t::number_float},
    };
    for (const auto& [text, type] : cases) {
        SCOPED_TRACE(text);
        auto value = read_generic(text);
        ASSERT_TRUE(value.has_value());
        EXPECT_EQ(value->type(), type);
    }
    EXPECT_EQ(read_generic("18446744073709551615")->get<std::uint64_t>(), UINT64_MAX);
    EXPECT_TRUE(std::signbit(read_generic("-0")->get<double>()));
}

TEST(JsonReaderTest, GenericObjectsKeepTheLaterOfRepeatedKeysAndSortKeys) {
    auto value = read_generic(R"({"b":1,"a":{"x":1,"x":[2]},"b":"later","\u00e9":0,"Z":0})");
    ASSERT_TRUE(value.has_value()) << value.error().text();
    EXPECT_EQ(value->at("b"), "later");
    EXPECT_EQ(value->at("a").at("x"), nlohmann::json::array({2}));
    std::vector<std::string> keys;
    for (const auto& [key, member] : value->items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "b", "\xC3\xA9"}));
}

TEST(JsonReaderTest, ReadValuesNestAtMost127Levels) {
    EXPECT_TRUE(read_generic(nested_arrays(127)).has_value());
    EXPECT_TRUE(read_generic(nested_arrays(127, "1")).has_value());
    auto too_deep = read_generic(nested_arrays(128));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().kind, JsonErrorKind::nesting);
    EXPECT_EQ(too_deep.error().text(), "recursion limit exceeded at line 1 column 128");

    std::string objects;
    for (int i = 0; i < 127; ++i)
        objects += "{\"a\":";
    objects += "1" + std::string(127, '}');
    EXPECT_TRUE(read_generic(objects).has_value());
    EXPECT_EQ(read_generic("[" + objects + "]").error().kind, JsonErrorKind::nesting);
}

// Skipped values are walked with a heap stack: a million levels must neither overflow the call
// stack nor be refused, and broken ones must still be reported.
TEST(JsonReaderTest, SkipsAMillionNestedLevelsWithoutRecursion) {
    constexpr std::size_t depth = 1'000'000;
    EXPECT_TRUE(skip_whole(nested_arrays(depth)).has_value());

    constexpr std::size_t object_depth = 100'000;
    std::string objects;
    for (std::size_t i = 0; i < object_depth; ++i)
        objects += "{\"k\":[";
    objects += "true";
    for (std::size_t i = 0; i < object_depth; ++i)
        objects += "]}";
    EXPECT_TRUE(skip_whole(objects).has_value());

    auto unclosed = skip_whole(std::string(depth, '['));
    ASSERT_FALSE(unclosed.has_value());
    EXPECT_EQ(unclosed.error().detail, "EOF while parsing a value");
    auto mismatched = skip_whole(std::string(depth, '[') + "}" + std::string(depth - 1, ']'));
    ASSERT_FALSE(mismatched.has_value());
    EXPECT_EQ(mismatched.error().detail, "expected value");
}

TEST(JsonReaderTest, SkippedValuesMayHoldAnythingWellFormed) {
    const char* accepted[] = {
        R"({"a":[1,-2.5e-3,"x\u00e9",true,false,null,{}],"b":{"c":[]},"a":0})",
        R"([[],[[]],{"":{"":""}}])",
        R"("\ud83d\ude00")",
        "18446744073709551616123",
        "1e400",
    };
    for (const char* text : accepted) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(skip_whole(text).has_value());
    }
}

} // namespace
} // namespace nolt::json
