/*
 * Turns POSIX locale environment variables into an ordered list of language tags without
 * duplicates, and checks whether Japanese comes first. All reading goes through the supplied
 * lookup, so a caller can pass a fixed table instead of the process environment.
 */
#include "config/languages.h"

#include <algorithm>

namespace noltbox {

std::string language_tag(std::string_view locale) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return {};
    std::string tag(locale);
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
}

std::vector<std::string> preferred_languages(const EnvironmentLookup& getenv) {
    std::vector<std::string> languages;
    const auto add = [&](std::string_view entry) {
        std::string tag = language_tag(entry);
        if (!tag.empty() && std::find(languages.begin(), languages.end(), tag) == languages.end())
            languages.push_back(std::move(tag));
    };
    if (const char* list = getenv("LANGUAGE"); list && *list) {
        std::string_view rest(list);
        while (!rest.empty()) {
            // Empty entries, such as the one between the colons of "ja::en", give empty tags, and
            // add skips them.
            const auto colon = rest.find(':');
            add(rest.substr(0, colon));
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
    }
    // Only the first variable that is set and non-empty is used. If that one is "C", nothing is
    // added and the later variables are not read.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* locale = getenv(name); locale && *locale) {
            add(locale);
            break;
        }
    }
    return languages;
}

bool prefers_japanese(const std::vector<std::string>& languages) {
    if (languages.empty())
        return false;
    std::string first = languages.front();
    std::transform(first.begin(), first.end(), first.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return first.starts_with("ja");
}

} // namespace noltbox
