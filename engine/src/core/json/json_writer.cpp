#include "core/json/json_writer.h"

#include "core/json/json_number.h"
#include "core/json/utf8.h"

#include <cmath>

namespace nolt::json {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

template <typename Json> class Writer {
  public:
    explicit Writer(int indent) : indent_(indent) {}

    std::string take() { return std::move(out_); }

    void write(const Json& value, int level) {
        switch (value.type()) {
        case nlohmann::json::value_t::object:
            write_object(value, level);
            return;
        case nlohmann::json::value_t::array:
            write_array(value, level);
            return;
        case nlohmann::json::value_t::string:
            append_quoted(out_, value.template get_ref<const std::string&>());
            return;
        case nlohmann::json::value_t::boolean:
            out_ += value.template get<bool>() ? "true" : "false";
            return;
        case nlohmann::json::value_t::number_integer:
            out_ += std::to_string(value.template get<std::int64_t>());
            return;
        case nlohmann::json::value_t::number_unsigned:
            out_ += std::to_string(value.template get<std::uint64_t>());
            return;
        case nlohmann::json::value_t::number_float:
            write_double(value.template get<double>());
            return;
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::binary:    // never built by this program
        case nlohmann::json::value_t::discarded: // only a parser callback makes these
            out_ += "null";
            return;
        }
    }

  private:
    void write_double(double number) {
        if (!std::isfinite(number)) {
            out_ += "null";
            return;
        }
        out_ += format_double(number);
    }

    void new_line(int level) {
        if (indent_ < 0)
            return;
        out_ += '\n';
        out_.append(static_cast<std::size_t>(indent_) * static_cast<std::size_t>(level), ' ');
    }

    void write_object(const Json& object, int level) {
        if (object.empty()) {
            out_ += "{}";
            return;
        }
        out_ += '{';
        bool first = true;
        for (const auto& [key, member] : object.items()) {
            if (!first)
                out_ += ',';
            first = false;
            new_line(level + 1);
            append_quoted(out_, key);
            out_ += indent_ < 0 ? ":" : ": ";
            write(member, level + 1);
        }
        new_line(level);
        out_ += '}';
    }

    void write_array(const Json& array, int level) {
        if (array.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        bool first = true;
        for (const auto& element : array) {
            if (!first)
                out_ += ',';
            first = false;
            new_line(level + 1);
            write(element, level + 1);
        }
        new_line(level);
        out_ += ']';
    }

    int indent_; // negative: compact
    std::string out_;
};

template <typename Json> std::string write_with(const Json& value, int indent) {
    Writer<Json> writer(indent);
    writer.write(value, 0);
    return writer.take();
}

} // namespace

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char hex_digits[] = "0123456789abcdef";
    out += '"';
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto byte = static_cast<unsigned char>(text[pos]);
        if (byte >= 0x80) {
            std::size_t length = utf8_sequence_length(text, pos);
            if (length == 0) {
                out += replacement_character;
                ++pos;
            } else {
                out.append(text.substr(pos, length));
                pos += length;
            }
            continue;
        }
        ++pos;
        switch (byte) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\r':
            out += "\\r";
            continue;
        default:
            break;
        }
        if (byte < 0x20) {
            out += "\\u00";
            out += hex_digits[byte >> 4];
            out += hex_digits[byte & 0x0F];
        } else {
            out += static_cast<char>(byte);
        }
    }
    out += '"';
}

std::string write_compact(const nlohmann::json& value) {
    return write_with(value, -1);
}
std::string write_pretty(const nlohmann::json& value) {
    return write_with(value, 2);
}
std::string write_compact(const nlohmann::ordered_json& value) {
    return write_with(value, -1);
}
std::string write_pretty(const nlohmann::ordered_json& value) {
    return write_with(value, 2);
}

} // namespace nolt::json
