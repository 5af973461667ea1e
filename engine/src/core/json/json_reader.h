#pragma once
// A strict pull reader for JSON text. Record readers drive it value by value: they open a
// record or list, ask for keys or elements, read each member with the reader for its kind and
// skip what they do not know. Stricter than general-purpose parsers on purpose:
//  - exactly one value, with only space, tab, line feed or carriage return around it;
//  - strings must be valid UTF-8, escapes are decoded, lone surrogates are refused;
//  - integers are numbers without fraction or exponent (and not -0) in the field's range;
//  - at most `max_depth` levels of objects and arrays that are read; skipped values are
//    walked without recursion and without a depth limit.
// Every failure is a JsonError with a serde-style detail and the line and column.

#include "core/json/json_error.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolt::json {

template <typename T> using Read = std::expected<T, JsonError>;

// Levels of read objects and arrays; the outermost value is level 1.
inline constexpr std::size_t max_depth = 127;

enum class ValueKind { object, array, string, number, boolean, null };
enum class RecordForm { object, array };

class JsonReader {
  public:
    explicit JsonReader(std::string_view input) : input_(input) {}

    // Kind of the next value, white space skipped; consumes nothing.
    Read<ValueKind> peek_kind();

    // Opens the next value as a record: an object, or an array of its members in field order.
    // Anything else is a wrong-kind error expecting `description` (e.g. "struct Hello").
    Read<RecordForm> begin_record(std::string_view description);
    // Opens the next value as an object or an array; anything else is a wrong-kind error
    // expecting `expected` (e.g. "a sequence").
    Read<void> begin_object(std::string_view expected);
    Read<void> begin_array(std::string_view expected);
    // In an open object: the next decoded key (its colon consumed), or nullopt once the
    // object has closed.
    Read<std::optional<std::string>> next_key();
    // In an open array: true when another element follows, false once the array has closed.
    Read<bool> next_element();

    // Consumes a null and returns true; leaves any other value in place and returns false.
    Read<bool> read_null();
    Read<std::int64_t> read_i64();
    Read<std::uint32_t> read_u32();
    Read<double> read_f64(); // any number, integers converted
    Read<bool> read_bool();
    Read<std::string> read_string();
    // Any value into the generic value: non-negative integers unsigned, negative ones signed,
    // numbers with fraction or exponent (and -0) floating; a repeated key keeps the later member.
    Read<nlohmann::json> read_value();
    // Any well-formed value, of any depth.
    Read<void> skip_value();
    // Only white space may follow the value that was read.
    Read<void> finish();

    // An error at the last byte read, for checks that the caller makes (missing fields...).
    JsonError error_here(JsonErrorKind kind, std::string detail) const;
    // The wrong-kind error for the next value, naming what was found and `expected`; a scalar
    // is consumed to name it. A malformed value gives its syntax error instead.
    JsonError wrong_kind_error(std::string_view expected);

  private:
    struct Frame {
        bool is_object = false;
        bool first = true;
    };
    struct NumberToken {
        std::string_view text;
        bool negative = false;
        bool integral = false; // no fraction, no exponent, not -0
    };

    bool at_end() const { return pos_ >= input_.size(); }
    char current() const { return input_[pos_]; }
    void skip_whitespace();
    JsonError error_at(JsonErrorKind kind, std::string detail, std::size_t pos) const;
    JsonError syntax_error(std::string detail) const;
    JsonError eof_error(std::string_view what) const;

    // Consumes the '{' or '[' at the current position, within the depth limit.
    Read<void> open_container(bool is_object);
    // A key and its colon, at the key's opening quote; decoded into `key` when given.
    Read<void> lex_key(std::string* key);
    Read<void> lex_string(std::string* decoded);
    Read<std::uint32_t> lex_hex4();
    Read<std::uint32_t> lex_unicode_escape();
    Read<NumberToken> lex_number();
    Read<void> lex_literal(std::string_view word);
    Read<bool> lex_boolean();

    JsonError invalid_value(const NumberToken& number, std::string_view expected) const;
    Read<NumberToken> number_for(std::string_view expected);
    Read<nlohmann::json> number_value(const NumberToken& number) const;
    // After a complete value inside skip_value: closes finished containers; returns true when
    // the outermost skipped value is complete.
    Read<bool> close_skipped(std::vector<char>& open);

    std::string_view input_;
    std::size_t pos_ = 0;
    std::vector<Frame> frames_; // open containers of read records and lists
};

} // namespace nolt::json
