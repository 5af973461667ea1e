#pragma once
// Reading fixed records with the strict reader. A record is a JSON object whose keys are its
// fields (any order, unknown keys skipped, a known key at most once, required ones present), or
// a JSON array of its field values in field order. The caller reads each field's value.

#include "core/json/json_reader.h"

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

namespace nolt::json {

struct RecordField {
    std::string_view key;
    bool required = false; // a missing key in the object form is an error
};

struct RecordSpec {
    std::string_view description;        // "struct Hello": what a wrong-kind error expected
    std::span<const RecordField> fields; // in field order
    // The array form must have at least this many elements (0: trailing fields may be left
    // out); more elements than fields is always an error.
    std::size_t min_array_length = 0;
};

// Reads the value of field `index` (into the record being built).
using FieldReader = std::function<Read<void>(std::size_t index)>;

Read<void> read_record(JsonReader& reader, const RecordSpec& shape, const FieldReader& read_field);

// Reads a JSON array, calling read_element for each element in turn.
Read<void> read_list(JsonReader& reader, const std::function<Read<void>()>& read_element);

// Reads one whole document: `read` reads the value, then only white space may follow.
template <typename T, typename ReadValue>
Read<T> read_document(std::string_view bytes, ReadValue&& read) {
    JsonReader reader(bytes);
    Read<T> value = read(reader);
    if (!value)
        return value;
    if (auto end = reader.finish(); !end)
        return std::unexpected(end.error());
    return value;
}

// Stores a successfully read value into `target`.
template <typename T, typename U> Read<void> store(T& target, Read<U> value) {
    if (!value)
        return std::unexpected(value.error());
    target = std::move(*value);
    return {};
}

// A nullable field: null leaves it absent, anything else is read by `read`.
template <typename T, typename ReadValue>
Read<void> store_optional(std::optional<T>& target, JsonReader& reader, ReadValue&& read) {
    auto is_null = reader.read_null();
    if (!is_null)
        return std::unexpected(is_null.error());
    if (*is_null) {
        target.reset();
        return {};
    }
    return store(target, read());
}

} // namespace nolt::json
