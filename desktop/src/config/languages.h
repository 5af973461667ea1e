#pragma once
// The user's preferred UI languages, in order, as language tags ("ja-JP", "en-US", "de"): from
// LANGUAGE (a colon-separated list), then the locale of LC_ALL, LC_MESSAGES or LANG (the first
// that is set). The same list chooses the tray's language and is given to the web view.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace noltbox {

using EnvironmentLookup = std::function<const char*(const char* name)>;

std::vector<std::string> preferred_languages(const EnvironmentLookup& getenv);

// The tag of a POSIX locale or LANGUAGE entry: "ja_JP.UTF-8@x" -> "ja-JP"; empty for "C"/"POSIX".
std::string language_tag(std::string_view locale);

// True when the first preferred language, in lower case, begins with "ja".
bool prefers_japanese(const std::vector<std::string>& languages);

} // namespace noltbox
