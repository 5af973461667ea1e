#pragma once
// Number text of JSON: reading a validated number literal as a double, and writing a double as
// the shortest decimal that reads back to the same value.

#include <optional>
#include <string>
#include <string_view>

namespace nolt::json {

// The nearest double to a well-formed JSON number literal; nullopt when its magnitude is too
// large for a double (such a value could only be written back as null). Independent of the
// process locale.
std::optional<double> parse_double(std::string_view literal);

// Shortest round-trip decimal of a finite double, in the style of Python's repr: plain digits
// with ".0" for whole numbers ("1700000000.0"), an exponent only below 1e-4 or from 1e16 on
// ("1e-05", "1e+16"). Callers write non-finite values as null themselves.
std::string format_double(double value);

} // namespace nolt::json
