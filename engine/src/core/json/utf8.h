#pragma once
// UTF-8 checks shared by the JSON reader (which refuses bad text) and writer (which repairs it).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nolt::json {

// Length of the well-formed UTF-8 sequence starting at text[pos], or 0 when the bytes there are
// not one (overlong forms, encoded surrogates, code points above U+10FFFF, truncated sequences).
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a Unicode scalar value (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, std::uint32_t code_point);

} // namespace nolt::json
