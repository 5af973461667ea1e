#pragma once
// The built-in commands this program offers the page (each also needs its grant in the access
// list): the version query, event subscriptions and launch at login.

#include "autostart/login_launch.h"
#include "commands/command_router.h"
#include "commands/event_hub.h"

#include <expected>
#include <string>
#include <string_view>

namespace noltbox {

struct BuiltinDeps {
    std::string version;
    EventHub& events;
    // Launch at login; an error when it cannot be set up (no home folder).
    std::expected<LoginLaunch, std::string> login;
};

void register_builtin_commands(CommandRouter& router, BuiltinDeps& deps);

} // namespace noltbox
