#pragma once
// A reading error of the strict JSON reader: what went wrong, and where reading stopped.

#include <cstddef>
#include <string>

namespace nolt::json {

enum class JsonErrorKind {
    syntax,          // malformed JSON, unexpected end, trailing bytes
    wrong_kind,      // a value the field does not accept (also out of range)
    repeated_key,    // a recognised key given twice in one object
    missing_field,   // a required member absent
    wrong_length,    // array form too short or too long
    nesting,         // more than the depth limit of read containers
    unknown_variant, // a name that is none of the accepted names
};

struct JsonError {
    JsonErrorKind kind = JsonErrorKind::syntax;
    std::string detail; // e.g. "duplicate field `id`"
    std::size_t line = 1;
    std::size_t column = 0;

    // "{detail} at line {line} column {column}"
    std::string text() const;
};

} // namespace nolt::json
