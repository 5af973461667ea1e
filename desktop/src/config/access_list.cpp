/*
 * Decides, for each command and origin, whether a page call is routed, allowed or refused. check
 * first lets local application commands through unless app_commands_in_list is set. A matching
 * refusal then wins over any allowance, and finally a matching allowance is required. A grant
 * matches on origin kind, then on remote address patterns, then on webview or window label globs.
 */
#include "config/access_list.h"

#include <array>

namespace noltbox {

namespace {

bool grant_matches(const CommandGrant& grant, const CallOrigin& origin) {
    // A grant for the local page never matches a remote origin, and a remote grant never matches
    // the local page.
    if (grant.local_origin != origin.local)
        return false;
    if (!origin.local) {
        bool address_matches = false;
        // A remote address must match at least one pattern; a grant with no remote patterns
        // matches no remote origin.
        for (const auto& pattern : grant.remote_patterns)
            address_matches = address_matches || label_pattern_matches(pattern, origin.address);
        if (!address_matches)
            return false;
    }
    // A grant with no webview or window label patterns never matches.
    for (const auto& pattern : grant.webview_labels)
        if (label_pattern_matches(pattern, origin.webview_label))
            return true;
    for (const auto& pattern : grant.window_labels)
        if (label_pattern_matches(pattern, origin.window_label))
            return true;
    return false;
}

bool any_grant_matches(const std::vector<CommandGrant>& grants, const CallOrigin& origin) {
    for (const auto& grant : grants)
        if (grant_matches(grant, origin))
            return true;
    return false;
}

} // namespace

bool is_builtin_command(std::string_view command) {
    return command.starts_with("plugin:");
}

AccessDecision PageAccessList::check(std::string_view command, const CallOrigin& origin) const {
    // With app_commands_in_list false, a local non-"plugin:" command skips both lists.
    if (!is_builtin_command(command) && origin.local && !app_commands_in_list)
        return AccessDecision::app_command;
    if (auto found = refused.find(command); found != refused.end())
        if (any_grant_matches(found->second, origin))
            return AccessDecision::refused;
    auto found = allowed.find(command);
    if (found == allowed.end() || !any_grant_matches(found->second, origin))
        return AccessDecision::refused;
    // A non-built-in command that passes the grants (a remote origin, or the list flag set) is
    // still routed as an application command.
    return is_builtin_command(command) ? AccessDecision::allowed : AccessDecision::app_command;
}

// Each granted command gets one grant: local origin only, with window_label as its single window
// pattern. A '*' in that label would act as a wildcard.
PageAccessList page_access_list(std::string_view window_label) {
    static constexpr std::array granted = {
        "plugin:app|version",      "plugin:event|listen",      "plugin:event|unlisten",
        "plugin:autostart|enable", "plugin:autostart|disable", "plugin:autostart|is_enabled",
    };
    PageAccessList list;
    CommandGrant grant;
    grant.local_origin = true;
    grant.window_labels = {std::string(window_label)};
    for (const char* name : granted)
        list.allowed[name] = {grant};
    return list;
}

std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

bool label_pattern_matches(std::string_view pattern, std::string_view label) {
    // Iterative glob with backtracking to the last '*'.
    std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
    // Example: pattern "a*c" against "abbc". 'a' matches; '*' records star=1 and resume=1; 'c'
    // fails against 'b' twice, each time retrying from the next label position; then 'c' matches,
    // p reaches 3, and the result is true.
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest. An empty pattern matches only an empty label.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace noltbox
