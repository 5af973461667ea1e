#include "core/json/json_record.h"

#include <string>
#include <vector>

namespace nolt::json {

namespace {

std::string with_elements(const RecordSpec& shape) {
    std::string text(shape.description);
    text += " with " + std::to_string(shape.fields.size());
    text += shape.fields.size() == 1 ? " element" : " elements";
    return text;
}

JsonError invalid_length(const JsonReader& reader, const RecordSpec& shape, std::size_t length) {
    return reader.error_here(JsonErrorKind::wrong_length, "invalid length " +
                                                              std::to_string(length) +
                                                              ", expected " + with_elements(shape));
}

std::optional<std::size_t> field_index(const RecordSpec& shape, std::string_view key) {
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (shape.fields[i].key == key)
            return i;
    }
    return std::nullopt;
}

Read<void> read_object_form(JsonReader& reader, const RecordSpec& shape,
                            const FieldReader& read_field) {
    std::vector<bool> seen(shape.fields.size(), false);
    for (;;) {
        auto key = reader.next_key();
        if (!key)
            return std::unexpected(key.error());
        if (!*key)
            break;
        auto index = field_index(shape, **key);
        if (!index) {
            if (auto skipped = reader.skip_value(); !skipped)
                return skipped;
            continue;
        }
        if (seen[*index]) {
            return std::unexpected(
                reader.error_here(JsonErrorKind::repeated_key, "duplicate field `" + **key + "`"));
        }
        seen[*index] = true;
        if (auto read = read_field(*index); !read)
            return read;
    }
    for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        if (shape.fields[i].required && !seen[i]) {
            return std::unexpected(
                reader.error_here(JsonErrorKind::missing_field,
                                  "missing field `" + std::string(shape.fields[i].key) + "`"));
        }
    }
    return {};
}

Read<void> read_array_form(JsonReader& reader, const RecordSpec& shape,
                           const FieldReader& read_field) {
    std::size_t count = 0;
    for (;;) {
        auto more = reader.next_element();
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            break;
        if (count == shape.fields.size()) {
            // Too long: count the rest so that the error names the real length.
            for (;;) {
                if (auto skipped = reader.skip_value(); !skipped)
                    return skipped;
                ++count;
                auto further = reader.next_element();
                if (!further)
                    return std::unexpected(further.error());
                if (!*further)
                    return std::unexpected(invalid_length(reader, shape, count));
            }
        }
        if (auto read = read_field(count); !read)
            return read;
        ++count;
    }
    if (count < shape.min_array_length)
        return std::unexpected(invalid_length(reader, shape, count));
    return {};
}

} // namespace

Read<void> read_record(JsonReader& reader, const RecordSpec& shape, const FieldReader& read_field) {
    auto form = reader.begin_record(shape.description);
    if (!form)
        return std::unexpected(form.error());
    if (*form == RecordForm::object)
        return read_object_form(reader, shape, read_field);
    return read_array_form(reader, shape, read_field);
}

Read<void> read_list(JsonReader& reader, const std::function<Read<void>()>& read_element) {
    if (auto opened = reader.begin_array("a sequence"); !opened)
        return opened;
    for (;;) {
        auto more = reader.next_element();
        if (!more)
            return std::unexpected(more.error());
        if (!*more)
            return {};
        if (auto read = read_element(); !read)
            return read;
    }
}

} // namespace nolt::json
