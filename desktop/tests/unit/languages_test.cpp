/*
 * Checks that preferred_languages turns locale variables, read through a lookup callback, into
 * language tags, and that prefers_japanese judges the result. LANGUAGE entries come first, with
 * empty entries skipped. They are followed by the locale from LC_ALL, LC_MESSAGES or LANG,
 * whichever applies. Encoding and modifier are cut off, underscores become hyphens and duplicates
 * are dropped. C, POSIX and nothing set give an empty list, and only a Japanese first entry
 * counts, in any case.
 */
#include "config/languages.h"

#include <gtest/gtest.h>

#include <map>

namespace noltbox {
namespace {

// One table row: the variables that are set, the expected tag list and the expected Japanese
// choice.
struct LanguageCase {
    std::map<std::string, std::string> environment;
    std::vector<std::string> languages;
    bool japanese;
};

TEST(Languages, PreferredListAndTheChoiceOfJapanese) {
    const std::vector<LanguageCase> cases = {
        {{{"LANG", "ja_JP.UTF-8"}}, {"ja-JP"}, true},
        {{{"LANG", "JA_jp.UTF-8"}}, {"JA-jp"}, true}, // any case
        {{{"LANGUAGE", "en_US:ja_JP"}, {"LANG", "ja_JP.UTF-8"}}, {"en-US", "ja-JP"}, false},
        {{{"LANGUAGE", "ja:en"}, {"LANG", "en_US.UTF-8"}}, {"ja", "en", "en-US"}, true},
        {{{"LC_ALL", "de_DE.UTF-8@euro"}, {"LANG", "ja_JP.UTF-8"}}, {"de-DE"}, false},
        {{{"LC_MESSAGES", "ja_JP"}, {"LANG", "en_GB.UTF-8"}}, {"ja-JP"}, true},
        {{{"LANG", "C.UTF-8"}}, {}, false},
        {{{"LANG", "POSIX"}}, {}, false},
        {{}, {}, false},
        {{{"LANGUAGE", "::ja_JP::"}}, {"ja-JP"}, true},
    };
    for (const auto& c : cases) {
        // Returns nullptr for a name that is not in the row, as for an unset variable.
        const auto lookup = [&](const char* name) -> const char* {
            auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        const auto languages = preferred_languages(lookup);
        EXPECT_EQ(languages, c.languages);
        EXPECT_EQ(prefers_japanese(languages), c.japanese);
    }
}

} // namespace
} // namespace noltbox
