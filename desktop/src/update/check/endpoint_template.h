#pragma once
// Endpoint addresses may hold the placeholders {{current_version}}, {{target}}, {{arch}} and
// {{bundle_type}}, written plainly or percent-encoded (%7B%7Btarget%7D%7D).

#include "check/updater_settings.h"

#include <string>
#include <string_view>

namespace nolt::update {

// Replaces the encoded forms first, then the plain ones. The version is percent-encoded
// where a URL could misread it (control characters, '+', DEL and non-ASCII bytes).
std::string fill_endpoint(std::string_view endpoint, const UpdaterSettings& settings);

} // namespace nolt::update
