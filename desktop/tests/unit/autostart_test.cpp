/*
 * Checks how the autostart code builds a login entry: how one program argument is quoted for an
 * Exec line, how LoginLaunch writes and removes a .desktop file, and how the autostart folder is
 * chosen from a getenv-like lookup.
 */
#include "autostart/desktop_entry.h"
#include "autostart/login_launch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace noltbox {
namespace {

TEST(ExecLine, ArgumentsAreQuotedAndEscaped) {
    struct Case {
        std::string argument;
        std::string written;
    };
    // Plain arguments pass through unchanged, and an argument with a space gets double quotes.
    // Inside the quotes, each `$`, backtick and `"` gets two backslashes before it and each
    // backslash becomes four. A `%` is doubled, and an empty argument becomes a bare pair of
    // quotes.
    const std::vector<Case> cases = {
        {"/opt/kivo/noltbox", "/opt/kivo/noltbox"},
        {"--hidden", "--hidden"},
        {"/home/a b/noltbox", "\"/home/a b/noltbox\""},
        {"/x/$HOME/`id`", "\"/x/\\\\$HOME/\\\\`id\\\\`\""},
        {"/x/100%", "\"/x/100%%\""},
        {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
        {"/x/quote\"d", "\"/x/quote\\\\\"d\""},
        {"", "\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(exec_argument(c.argument), c.written) << c.argument;
}

TEST(LoginLaunch, EnableWritesAnAutostartEntryWithHidden) {
    const auto folder = std::filesystem::path(::testing::TempDir()) / "login-launch" / "autostart";
    // Clearing the parent folder means no entry left by an earlier run exists, so the first
    // is_enabled must answer false.
    std::filesystem::remove_all(folder.parent_path());
    LoginLaunch login(folder, "Kivo", "/opt/kivo dir/noltbox", {"--hidden"});
    EXPECT_FALSE(login.is_enabled().value());
    ASSERT_TRUE(login.enable());
    EXPECT_TRUE(login.is_enabled().value());
    EXPECT_EQ(login.entry_path(), folder / "Kivo.desktop");
    std::ifstream in(login.entry_path());
    std::stringstream text;
    text << in.rdbuf();
    // The program path holds a space, so the Exec line quotes it, while `--hidden` stays bare; the
    // entry file is named after the display name.
    EXPECT_NE(text.str().find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.str().find("\nExec=\"/opt/kivo dir/noltbox\" --hidden\n"), std::string::npos);
    EXPECT_NE(text.str().find("\nName=Kivo\n"), std::string::npos);
    ASSERT_TRUE(login.enable()); // enabling twice is fine
    ASSERT_TRUE(login.disable());
    EXPECT_FALSE(login.is_enabled().value());
    ASSERT_TRUE(login.disable()); // so is disabling twice
}

TEST(LoginLaunch, FolderComesFromXdgConfigHomeOrHome) {
    const auto with = [](const char* config, const char* home) {
        // Stands in for the environment: it answers only the two variables named, and nullptr for
        // anything else.
        return autostart_folder([=](const char* name) -> const char* {
            return std::string_view(name) == "XDG_CONFIG_HOME" ? config
                   : std::string_view(name) == "HOME"          ? home
                                                               : nullptr;
        });
    };
    EXPECT_EQ(with("/c", "/h").value(), "/c/autostart");
    EXPECT_EQ(with(nullptr, "/h").value(), "/h/.config/autostart");
    // A relative XDG_CONFIG_HOME is ignored as if unset, so the folder falls back to HOME. With
    // neither variable set there is no folder at all.
    EXPECT_EQ(with("relative", "/h").value(), "/h/.config/autostart");
    EXPECT_FALSE(with(nullptr, nullptr).has_value());
}

} // namespace
} // namespace noltbox
