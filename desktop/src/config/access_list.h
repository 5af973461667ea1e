#pragma once
// Which of the built-in ("plugin:…") commands the page may call, for which window and from which
// origin. The application's own commands from the local page bypass the list and go to the
// command handler; everything else must find a matching grant.
//
// The page is granted exactly the calls it makes: the version query, subscribing to and
// unsubscribing from events, and the three launch-at-login commands. Nothing that changes a
// window, the tray or a menu, broadcasts events or opens developer tools is granted.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace noltbox {

// Where a call comes from: the page served from the program's own files, or another address.
struct CallOrigin {
    bool local = false;
    std::string address; // the page's address (for a remote origin)
    std::string window_label;
    std::string webview_label;
};

struct CommandGrant {
    bool local_origin = true;                 // the grant holds for the local page only
    std::vector<std::string> remote_patterns; // address patterns ("*" wildcard) when not local
    std::vector<std::string> window_labels;
    std::vector<std::string> webview_labels;
};

enum class AccessDecision {
    app_command, // goes to the application's command handler
    allowed,     // a built-in command with a matching grant
    refused,     // "Command {} not allowed by ACL"
};

class PageAccessList {
  public:
    std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
    std::map<std::string, std::vector<CommandGrant>, std::less<>> refused;
    bool app_commands_in_list = false;

    AccessDecision check(std::string_view command, const CallOrigin& origin) const;
};

// The list this program is built with.
PageAccessList page_access_list(std::string_view window_label);

bool is_builtin_command(std::string_view command);

// "Command {} not allowed by ACL" and "Command {} not found".
std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

// Glob match with '*' for any run of characters.
bool label_pattern_matches(std::string_view pattern, std::string_view label);

} // namespace noltbox
