#pragma once
// Names of entries in a downloaded archive, checked before anything is written: an entry must
// stay inside the extraction folder and use a name Windows would accept.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace nolt::update {

// The path components of `name` ('/' and '\' both separate; empty and "." components are
// dropped). Refused: an empty result, absolute paths and drive letters, "..", names Windows
// reserves (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with any extension), the characters
// < > : " | ? * and control characters, and components ending in a dot or a blank.
std::expected<std::vector<std::string>, std::string>
check_archive_entry_name(std::string_view name);

} // namespace nolt::update
