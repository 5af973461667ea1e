#include "core/json/json_reader.h"

#include "core/json/json_number.h"
#include "core/json/json_writer.h"
#include "core/json/utf8.h"

#include <charconv>
#include <cstring>

namespace nolt::json {

namespace {

bool is_whitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string wrong_type(std::string_view found, std::string_view expected) {
    std::string detail = "invalid type: ";
    detail += found;
    detail += ", expected ";
    detail += expected;
    return detail;
}

template <typename Int> std::optional<Int> parse_integer(std::string_view text) {
    Int value{};
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc{} || result.ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

// ---- positions and errors ----

void JsonReader::skip_whitespace() {
    while (!at_end() && is_whitespace(current()))
        ++pos_;
}

JsonError JsonReader::error_at(JsonErrorKind kind, std::string detail, std::size_t pos) const {
    if (pos > input_.size())
        pos = input_.size();
    JsonError error{kind, std::move(detail), 1, 0};
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < pos; ++i) {
        if (input_[i] == '\n') {
            ++error.line;
            line_start = i + 1;
        }
    }
    // The column counts the byte where reading stopped; at the end, the bytes of the last line.
    error.column = pos - line_start + (pos < input_.size() ? 1 : 0);
    return error;
}

JsonError JsonReader::error_here(JsonErrorKind kind, std::string detail) const {
    return error_at(kind, std::move(detail), pos_ == 0 ? 0 : pos_ - 1);
}

JsonError JsonReader::syntax_error(std::string detail) const {
    return error_at(JsonErrorKind::syntax, std::move(detail), pos_);
}

JsonError JsonReader::eof_error(std::string_view what) const {
    return error_at(JsonErrorKind::syntax, "EOF while parsing " + std::string(what), input_.size());
}

// ---- lexing ----

Read<ValueKind> JsonReader::peek_kind() {
    skip_whitespace();
    if (at_end())
        return std::unexpected(eof_error("a value"));
    char c = current();
    switch (c) {
    case '{':
        return ValueKind::object;
    case '[':
        return ValueKind::array;
    case '"':
        return ValueKind::string;
    case 't':
    case 'f':
        return ValueKind::boolean;
    case 'n':
        return ValueKind::null;
    default:
        break;
    }
    if (c == '-' || is_digit(c))
        return ValueKind::number;
    return std::unexpected(syntax_error("expected value"));
}

Read<void> JsonReader::lex_literal(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (pos_ + i >= input_.size())
            return std::unexpected(eof_error("a value"));
        if (input_[pos_ + i] != word[i]) {
            return std::unexpected(error_at(JsonErrorKind::syntax, "expected ident", pos_ + i));
        }
    }
    pos_ += word.size();
    return {};
}

Read<bool> JsonReader::lex_boolean() {
    bool value = current() == 't';
    if (auto lexed = lex_literal(value ? "true" : "false"); !lexed) {
        return std::unexpected(lexed.error());
    }
    return value;
}

Read<JsonReader::NumberToken> JsonReader::lex_number() {
    const std::size_t start = pos_;
    NumberToken number;
    auto expect_digits = [this]() -> Read<void> {
        if (at_end())
            return std::unexpected(eof_error("a value"));
        if (!is_digit(current()))
            return std::unexpected(syntax_error("invalid number"));
        while (!at_end() && is_digit(current()))
            ++pos_;
        return {};
    };
    if (current() == '-') {
        number.negative = true;
        ++pos_;
    }
    if (!at_end() && current() == '0') {
        ++pos_;
        // A leading zero stands alone: "01" is not a number.
        if (!at_end() && is_digit(current()))
            return std::unexpected(syntax_error("invalid number"));
    } else if (auto digits = expect_digits(); !digits) {
        return std::unexpected(digits.error());
    }
    bool has_fraction_or_exponent = false;
    if (!at_end() && current() == '.') {
        ++pos_;
        has_fraction_or_exponent = true;
        if (auto digits = expect_digits(); !digits)
            return std::unexpected(digits.error());
    }
    if (!at_end() && (current() == 'e' || current() == 'E')) {
        ++pos_;
        has_fraction_or_exponent = true;
        if (!at_end() && (current() == '+' || current() == '-'))
            ++pos_;
        if (auto digits = expect_digits(); !digits)
            return std::unexpected(digits.error());
    }
    number.text = input_.substr(start, pos_ - start);
    // -0 has no integer of its own: it reads as the floating-point negative zero.
    number.integral = !has_fraction_or_exponent && number.text != "-0";
    return number;
}

Read<std::uint32_t> JsonReader::lex_hex4() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at_end())
            return std::unexpected(eof_error("a string"));
        int digit = hex_value(current());
        if (digit < 0)
            return std::unexpected(syntax_error("invalid escape"));
        value = value * 16 + static_cast<std::uint32_t>(digit);
        ++pos_;
    }
    return value;
}

// After "\u": one code point, joining a surrogate pair.
Read<std::uint32_t> JsonReader::lex_unicode_escape() {
    auto first = lex_hex4();
    if (!first)
        return first;
    if (*first >= 0xDC00 && *first <= 0xDFFF) {
        return std::unexpected(
            error_here(JsonErrorKind::syntax, "lone trailing surrogate in hex escape"));
    }
    if (*first < 0xD800 || *first > 0xDBFF)
        return first;
    if (input_.substr(pos_, 2) != "\\u") {
        return std::unexpected(
            error_here(JsonErrorKind::syntax, "lone leading surrogate in hex escape"));
    }
    pos_ += 2;
    auto second = lex_hex4();
    if (!second)
        return second;
    if (*second < 0xDC00 || *second > 0xDFFF) {
        return std::unexpected(
            error_here(JsonErrorKind::syntax, "lone leading surrogate in hex escape"));
    }
    return 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00);
}

// At the opening quote. Validates the whole string; decodes it into `decoded` when given.
Read<void> JsonReader::lex_string(std::string* decoded) {
    ++pos_;
    for (;;) {
        if (at_end())
            return std::unexpected(eof_error("a string"));
        auto byte = static_cast<unsigned char>(current());
        if (byte == '"') {
            ++pos_;
            return {};
        }
        if (byte < 0x20) {
            return std::unexpected(
                syntax_error("control character (\\u0000-\\u001F) found while parsing a string"));
        }
        if (byte == '\\') {
            ++pos_;
            if (at_end())
                return std::unexpected(eof_error("a string"));
            char escape = current();
            ++pos_;
            char simple = 0;
            switch (escape) {
            case '"':
                simple = '"';
                break;
            case '\\':
                simple = '\\';
                break;
            case '/':
                simple = '/';
                break;
            case 'b':
                simple = '\b';
                break;
            case 'f':
                simple = '\f';
                break;
            case 'n':
                simple = '\n';
                break;
            case 'r':
                simple = '\r';
                break;
            case 't':
                simple = '\t';
                break;
            case 'u': {
                auto code_point = lex_unicode_escape();
                if (!code_point)
                    return std::unexpected(code_point.error());
                if (decoded)
                    append_utf8(*decoded, *code_point);
                continue;
            }
            default:
                return std::unexpected(error_here(JsonErrorKind::syntax, "invalid escape"));
            }
            if (decoded)
                *decoded += simple;
            continue;
        }
        std::size_t length = 1;
        if (byte < 0x80) {
            // A run of plain ASCII is taken whole.
            while (pos_ + length < input_.size()) {
                auto next = static_cast<unsigned char>(input_[pos_ + length]);
                if (next < 0x20 || next >= 0x80 || next == '"' || next == '\\')
                    break;
                ++length;
            }
        } else {
            length = utf8_sequence_length(input_, pos_);
            if (length == 0)
                return std::unexpected(syntax_error("invalid UTF-8 in string"));
        }
        if (decoded)
            decoded->append(input_.substr(pos_, length));
        pos_ += length;
    }
}

Read<void> JsonReader::lex_key(std::string* key) {
    if (at_end())
        return std::unexpected(eof_error("an object"));
    if (current() != '"')
        return std::unexpected(syntax_error("key must be a string"));
    if (auto lexed = lex_string(key); !lexed)
        return lexed;
    skip_whitespace();
    if (at_end())
        return std::unexpected(eof_error("an object"));
    if (current() != ':')
        return std::unexpected(syntax_error("expected `:`"));
    ++pos_;
    return {};
}

// ---- containers that are read ----

Read<void> JsonReader::open_container(bool is_object) {
    if (frames_.size() >= max_depth) {
        return std::unexpected(error_at(JsonErrorKind::nesting, "recursion limit exceeded", pos_));
    }
    ++pos_;
    frames_.push_back(Frame{is_object, true});
    return {};
}

Read<RecordForm> JsonReader::begin_record(std::string_view description) {
    auto kind = peek_kind();
    if (!kind)
        return std::unexpected(kind.error());
    if (*kind != ValueKind::object && *kind != ValueKind::array) {
        return std::unexpected(wrong_kind_error(description));
    }
    bool is_object = *kind == ValueKind::object;
    if (auto opened = open_container(is_object); !opened)
        return std::unexpected(opened.error());
    return is_object ? RecordForm::object : RecordForm::array;
}

Read<void> JsonReader::begin_object(std::string_view expected) {
    auto kind = peek_kind();
    if (!kind)
        return std::unexpected(kind.error());
    if (*kind != ValueKind::object)
        return std::unexpected(wrong_kind_error(expected));
    return open_container(true);
}

Read<void> JsonReader::begin_array(std::string_view expected) {
    auto kind = peek_kind();
    if (!kind)
        return std::unexpected(kind.error());
    if (*kind != ValueKind::array)
        return std::unexpected(wrong_kind_error(expected));
    return open_container(false);
}

Read<std::optional<std::string>> JsonReader::next_key() {
    Frame& frame = frames_.back();
    skip_whitespace();
    if (at_end())
        return std::unexpected(eof_error("an object"));
    if (current() == '}') {
        ++pos_;
        frames_.pop_back();
        return std::nullopt;
    }
    if (!frame.first) {
        if (current() != ',')
            return std::unexpected(syntax_error("expected `,` or `}`"));
        ++pos_;
        skip_whitespace();
        if (!at_end() && current() == '}')
            return std::unexpected(syntax_error("trailing comma"));
    }
    frame.first = false;
    std::string key;
    if (auto lexed = lex_key(&key); !lexed)
        return std::unexpected(lexed.error());
    return std::optional<std::string>(std::move(key));
}

Read<bool> JsonReader::next_element() {
    Frame& frame = frames_.back();
    skip_whitespace();
    if (at_end())
        return std::unexpected(eof_error("a list"));
    if (current() == ']') {
        ++pos_;
        frames_.pop_back();
        return false;
    }
    if (!frame.first) {
        if (current() != ',')
            return std::unexpected(syntax_error("expected `,` or `]`"));
        ++pos_;
        skip_whitespace();
        if (!at_end() && current() == ']')
            return std::unexpected(syntax_error("trailing comma"));
    }
    frame.first = false;
    return true;
}

// ---- scalars ----

JsonError JsonReader::wrong_kind_error(std::string_view expected) {
    auto kind = peek_kind();
    if (!kind)
        return kind.error();
    const std::size_t start = pos_;
    switch (*kind) {
    case ValueKind::object:
        return error_at(JsonErrorKind::wrong_kind, wrong_type("map", expected), start);
    case ValueKind::array:
        return error_at(JsonErrorKind::wrong_kind, wrong_type("sequence", expected), start);
    case ValueKind::string: {
        std::string text;
        if (auto lexed = lex_string(&text); !lexed)
            return lexed.error();
        std::string found = "string ";
        append_quoted(found, text);
        return error_here(JsonErrorKind::wrong_kind, wrong_type(found, expected));
    }
    case ValueKind::number: {
        auto number = lex_number();
        if (!number)
            return number.error();
        std::string found = number->integral ? "integer `" : "floating point `";
        found += number->text;
        found += '`';
        return error_here(JsonErrorKind::wrong_kind, wrong_type(found, expected));
    }
    case ValueKind::boolean: {
        auto value = lex_boolean();
        if (!value)
            return value.error();
        std::string found = *value ? "boolean `true`" : "boolean `false`";
        return error_here(JsonErrorKind::wrong_kind, wrong_type(found, expected));
    }
    case ValueKind::null:
        if (auto lexed = lex_literal("null"); !lexed)
            return lexed.error();
        return error_here(JsonErrorKind::wrong_kind, wrong_type("null", expected));
    }
    return error_here(JsonErrorKind::wrong_kind, wrong_type("value", expected));
}

JsonError JsonReader::invalid_value(const NumberToken& number, std::string_view expected) const {
    std::string detail =
        number.integral ? "invalid value: integer `" : "invalid type: floating point `";
    detail += number.text;
    detail += "`, expected ";
    detail += expected;
    return error_here(JsonErrorKind::wrong_kind, std::move(detail));
}

Read<JsonReader::NumberToken> JsonReader::number_for(std::string_view expected) {
    auto kind = peek_kind();
    if (!kind)
        return std::unexpected(kind.error());
    if (*kind != ValueKind::number)
        return std::unexpected(wrong_kind_error(expected));
    return lex_number();
}

Read<bool> JsonReader::read_null() {
    auto kind = peek_kind();
    if (!kind)
        return std::unexpected(kind.error());
    if (*kind != ValueKind::null)
        return false;
    if (auto lexed = lex_literal("null"); !lexed)
        return std::unexpected(lexed.error());
    return true;
}

Read<std::int64_t> JsonReader::read_i64() {
    auto number = number_for("i64");
    if (!number)
        return std::unexpected(number.error());
    std::optional<std::int64_t> value;
    if (number->integral)
        value = parse_integer<std::int64_t>(number->text);
    if (!value)
        return std::unexpected(invalid_value(*number, "i64"));
    return *value;
}

Read<std::uint32_t> JsonReader::read_u32() {
    auto number = number_for("u32");
    if (!number)
        return std::unexpected(number.error());
    std::optional<std::uint32_t> value;
    if (number->integral && !number->negative)
        value = parse_integer<std::uint32_t>(number->text);
    if (!value)
        return std::unexpected(invalid_value(*number, "u32"));
    return *value;
}

Read<double> JsonReader::read_f64() {
    auto number = number_for("f64");
    if (!number)
        return std::unexpected(number.error());
    auto value = parse_double(number->text);
    if (!value)
        return std::unexpected(error_here(JsonErrorKind::wrong_kind, "number out of range"));
    return *value;
}

Read<bool> JsonReader::read_bool() {
    auto kind = peek_kind();
    if (!kind)
        return std::unexpected(kind.error());
    if (*kind != ValueKind::boolean)
        return std::unexpected(wrong_kind_error("a boolean"));
    return lex_boolean();
}

Read<std::string> JsonReader::read_string() {
    auto kind = peek_kind();
    if (!kind)
        return std::unexpected(kind.error());
    if (*kind != ValueKind::string)
        return std::unexpected(wrong_kind_error("a string"));
    std::string text;
    if (auto lexed = lex_string(&text); !lexed)
        return std::unexpected(lexed.error());
    return text;
}

// ---- generic values ----

Read<nlohmann::json> JsonReader::number_value(const NumberToken& number) const {
    if (number.integral && !number.negative) {
        if (auto value = parse_integer<std::uint64_t>(number.text))
            return nlohmann::json(*value);
    } else if (number.integral) {
        if (auto value = parse_integer<std::int64_t>(number.text))
            return nlohmann::json(*value);
    } else if (auto value = parse_double(number.text)) {
        return nlohmann::json(*value);
    }
    // Turning an over-long integer into a double would change it silently; refuse it.
    return std::unexpected(error_here(JsonErrorKind::wrong_kind, "number out of range"));
}

Read<nlohmann::json> JsonReader::read_value() {
    auto kind = peek_kind();
    if (!kind)
        return std::unexpected(kind.error());
    switch (*kind) {
    case ValueKind::object: {
        if (auto opened = open_container(true); !opened)
            return std::unexpected(opened.error());
        auto object = nlohmann::json::object();
        for (;;) {
            auto key = next_key();
            if (!key)
                return std::unexpected(key.error());
            if (!*key)
                return object;
            auto value = read_value();
            if (!value)
                return value;
            object[std::move(**key)] = std::move(*value); // a repeated key: the later one wins
        }
    }
    case ValueKind::array: {
        if (auto opened = open_container(false); !opened)
            return std::unexpected(opened.error());
        auto array = nlohmann::json::array();
        for (;;) {
            auto more = next_element();
            if (!more)
                return std::unexpected(more.error());
            if (!*more)
                return array;
            auto value = read_value();
            if (!value)
                return value;
            array.push_back(std::move(*value));
        }
    }
    case ValueKind::string: {
        std::string text;
        if (auto lexed = lex_string(&text); !lexed)
            return std::unexpected(lexed.error());
        return nlohmann::json(std::move(text));
    }
    case ValueKind::number: {
        auto number = lex_number();
        if (!number)
            return std::unexpected(number.error());
        return number_value(*number);
    }
    case ValueKind::boolean: {
        auto value = lex_boolean();
        if (!value)
            return std::unexpected(value.error());
        return nlohmann::json(*value);
    }
    case ValueKind::null:
        if (auto lexed = lex_literal("null"); !lexed)
            return std::unexpected(lexed.error());
        return nlohmann::json(nullptr);
    }
    return std::unexpected(syntax_error("expected value"));
}

// ---- skipping ----

// Skipped values may nest without limit, so the open containers live in a vector, not on the
// call stack.
Read<void> JsonReader::skip_value() {
    std::vector<char> open;
    for (;;) {
        auto kind = peek_kind();
        if (!kind)
            return std::unexpected(kind.error());
        bool complete = true;
        switch (*kind) {
        case ValueKind::object:
            ++pos_;
            skip_whitespace();
            if (!at_end() && current() == '}') {
                ++pos_;
                break;
            }
            if (auto key = lex_key(nullptr); !key)
                return key;
            open.push_back('{');
            complete = false;
            break;
        case ValueKind::array:
            ++pos_;
            skip_whitespace();
            if (!at_end() && current() == ']') {
                ++pos_;
                break;
            }
            open.push_back('[');
            complete = false;
            break;
        case ValueKind::string:
            if (auto lexed = lex_string(nullptr); !lexed)
                return std::unexpected(lexed.error());
            break;
        case ValueKind::number:
            if (auto lexed = lex_number(); !lexed)
                return std::unexpected(lexed.error());
            break;
        case ValueKind::boolean:
            if (auto lexed = lex_boolean(); !lexed)
                return std::unexpected(lexed.error());
            break;
        case ValueKind::null:
            if (auto lexed = lex_literal("null"); !lexed)
                return std::unexpected(lexed.error());
            break;
        }
        if (!complete)
            continue;
        auto done = close_skipped(open);
        if (!done)
            return std::unexpected(done.error());
        if (*done)
            return {};
    }
}

Read<bool> JsonReader::close_skipped(std::vector<char>& open) {
    while (!open.empty()) {
        const bool in_object = open.back() == '{';
        const char closing = in_object ? '}' : ']';
        skip_whitespace();
        if (at_end())
            return std::unexpected(eof_error(in_object ? "an object" : "a list"));
        if (current() == closing) {
            ++pos_;
            open.pop_back();
            continue;
        }
        if (current() != ',') {
            return std::unexpected(
                syntax_error(in_object ? "expected `,` or `}`" : "expected `,` or `]`"));
        }
        ++pos_;
        skip_whitespace();
        if (!at_end() && current() == closing) {
            return std::unexpected(syntax_error("trailing comma"));
        }
        if (in_object) {
            if (auto key = lex_key(nullptr); !key)
                return std::unexpected(key.error());
        }
        return false;
    }
    return true;
}

Read<void> JsonReader::finish() {
    skip_whitespace();
    if (!at_end())
        return std::unexpected(syntax_error("trailing characters"));
    return {};
}

} // namespace nolt::json
