/*
 * Tests command routing through a page access list, and the star-glob matcher for labels. Each
 * routing case dispatches a command name from one origin and compares the outcome with "ran" or
 * with the router's exact rejection text. An unregistered app command is reported as not found,
 * but an unregistered plugin command such as plugin:tray|new is refused by the list. The three
 * origin helpers differ in the local flag, the address and the window labels.
 */
#include "commands/command_router.h"
#include "config/access_list.h"

#include <gtest/gtest.h>

namespace noltbox {
namespace {

// Local caller at the start-page address, with both labels "main".
CallOrigin local_main() {
    return CallOrigin{true, "kivo://localhost/index.html", "main", "main"};
}
// Same labels, but a remote https address with the local flag false.
CallOrigin remote_main() {
    return CallOrigin{false, "https://example.com/", "main", "main"};
}
// Local start page in a window labelled "other", which the list built for "main" does not name.
CallOrigin local_other_window() {
    return CallOrigin{true, "kivo://localhost/index.html", "other", "other"};
}

struct RoutingCase {
    const char* command;
    CallOrigin origin;
    // "ran" is the handler's own reply; any other text is the router's error.
    std::string expected; // "ran" or the rejection text
};

TEST(CommandRouting, AccessListDecidesBeforeAnythingRuns) {
    // The list is built for the window label "main". Every registered handler answers "ran", so
    // any other outcome is a refusal by the router.
    CommandRouter router(page_access_list("main"));
    const auto ran = [](const CommandContext&, const nlohmann::json&) -> CommandResult {
        return nlohmann::json("ran");
    };
    // Only these names get handlers; plugin:tray|new and the other refused plugin names are never
    // registered.
    for (const char* name :
         {"engine_state", "plugin:app|version", "plugin:event|listen", "plugin:autostart|enable",
          "plugin:autostart|is_enabled", "plugin:window|hide", "plugin:process|exit"})
        router.add(name, ran);

    const std::vector<RoutingCase> cases = {
        {"engine_state", local_main(), "ran"},
        {"engine_state", remote_main(), "Command engine_state not allowed by ACL"},
        {"engine_state", local_other_window(), "ran"}, // app commands skip the list
        {"no_such_command", local_main(), "Command no_such_command not found"},
        {"ENGINE_STATE", local_main(), "Command ENGINE_STATE not found"},
        {"plugin:app|version", local_main(), "ran"},
        {"plugin:event|listen", local_main(), "ran"},
        {"plugin:autostart|enable", local_main(), "ran"},
        {"plugin:autostart|is_enabled", local_main(), "ran"},
        {"plugin:autostart|enable", remote_main(),
         "Command plugin:autostart|enable not allowed by ACL"},
        {"plugin:app|version", local_other_window(),
         "Command plugin:app|version not allowed by ACL"},
        // Granted nothing that changes a window, the tray or a menu, or ends the program.
        {"plugin:window|hide", local_main(), "Command plugin:window|hide not allowed by ACL"},
        {"plugin:process|exit", local_main(), "Command plugin:process|exit not allowed by ACL"},
        {"plugin:tray|new", local_main(), "Command plugin:tray|new not allowed by ACL"},
        {"plugin:menu|set_text", local_main(), "Command plugin:menu|set_text not allowed by ACL"},
        {"plugin:event|emit", local_main(), "Command plugin:event|emit not allowed by ACL"},
        {"plugin:webview|internal_toggle_devtools", local_main(),
         "Command plugin:webview|internal_toggle_devtools not allowed by ACL"},
        {"plugin:shell|spawn", local_main(), "Command plugin:shell|spawn not allowed by ACL"},
    };
    for (const auto& c : cases) {
        std::string outcome;
        // For a plain handler the reply reaches the callback before dispatch returns, and the
        // expectation below relies on that.
        router.dispatch(CommandContext{"t", c.origin}, c.command, nlohmann::json::object(),
                        [&](CommandResult result) {
                            // A value is the handler's string, and an error is the router's text.
                            outcome = result ? result->get<std::string>() : result.error();
                        });
        EXPECT_EQ(outcome, c.expected)
            << c.command << " from " << c.origin.address << " in " << c.origin.window_label;
    }
}

TEST(CommandRouting, AsyncCommandsAnswerWhenTheyEnd) {
    CommandRouter router(page_access_list("main"));
    ReplyFn saved;
    router.add_async("update_check", [&](const CommandContext&, const nlohmann::json&,
                                         ReplyFn reply) { saved = std::move(reply); });
    std::optional<CommandResult> outcome;
    router.dispatch(CommandContext{"t", local_main()}, "update_check", {},
                    [&](CommandResult result) { outcome = std::move(result); });
    // Nothing has answered yet, because the stored reply has not run.
    EXPECT_FALSE(outcome.has_value());
    saved(nlohmann::json(nullptr));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->has_value());
}

TEST(CommandRouting, MissingArgumentIsTheDecodingText) {
    // The error wraps the missing-key message with both the argument name and the command name; a
    // present key comes back as its JSON value.
    EXPECT_EQ(required_argument(nlohmann::json::object(), "engine_send", "command").error(),
              "invalid args `command` for command `engine_send`: command engine_send missing "
              "required key command");
    EXPECT_EQ(required_argument(nlohmann::json{{"command", 5}}, "engine_send", "command").value(),
              5);
}

TEST(LabelPatterns, GlobWithStars) {
    // The whole label must match, so "main" matches neither "main2" nor "mai"; '*' matches any run
    // of characters, including an empty label.
    EXPECT_TRUE(label_pattern_matches("main", "main"));
    EXPECT_FALSE(label_pattern_matches("main", "main2"));
    EXPECT_FALSE(label_pattern_matches("main", "mai"));
    EXPECT_TRUE(label_pattern_matches("m*n", "main"));
    EXPECT_TRUE(label_pattern_matches("*", ""));
    EXPECT_TRUE(label_pattern_matches("https://*.example.com/*", "https://a.example.com/x"));
    EXPECT_FALSE(label_pattern_matches("https://*.example.com/*", "https://example.org/x"));
}

} // namespace
} // namespace noltbox
