#include "app/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace nolt {
namespace {

std::vector<std::string> command_line(std::initializer_list<const char*> args) {
    std::vector<std::string> all{"nolt-engine"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

TEST(ParsePort, AcceptsOnlyUnsigned16BitDecimals) {
    struct Case {
        const char* text;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"0", 0},         {"80", 80},       {"+81", 81},    {"00080", 80},
        {"65535", 65535}, {"65536", 47800}, {"-1", 47800},  {"abc", 47800},
        {"", 47800},      {"+", 47800},     {"-", 47800},   {" 80", 47800},
        {"80 ", 47800},   {"8O", 47800},    {"++1", 47800}, {"99999999999999999999", 47800},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_port(c.text), c.port) << '"' << c.text << '"';
}

TEST(ParseOptions, ModesValueOptionsAndFlags) {
    EXPECT_EQ(parse_options(command_line({})).mode, RunMode::none);
    EXPECT_EQ(parse_options(command_line({"--headless"})).mode, RunMode::headless);
    EXPECT_EQ(parse_options(command_line({"--headless", "--engine"})).mode, RunMode::engine);
    EXPECT_EQ(parse_options(command_line({"--Engine"})).mode, RunMode::none);
    EXPECT_EQ(parse_options(command_line({"--engine=1"})).mode, RunMode::none);
    EXPECT_TRUE(parse_options(command_line({"--engine", "-h"})).help);
    EXPECT_TRUE(parse_options(command_line({"x", "--help"})).help);
    // The program path takes part in the matching like any other argument.
    EXPECT_EQ(parse_options({"--engine"}).mode, RunMode::engine);

    auto options = parse_options(command_line(
        {"--state-dir", "--engine", "--port", "+81", "--port", "90", "--name", "", "--mirror"}));
    EXPECT_EQ(options.state_dir, "--engine");
    EXPECT_EQ(options.mode, RunMode::engine);
    EXPECT_EQ(options.port, 81);
    EXPECT_EQ(options.name, "");
    EXPECT_TRUE(options.mirror);

    auto last = parse_options(command_line({"--headless", "--name", "x", "--port"}));
    EXPECT_EQ(last.port, 47800);
    EXPECT_EQ(last.name, "x");
    EXPECT_FALSE(parse_options(command_line({"--headless", "--name"})).name.has_value());
    EXPECT_FALSE(parse_options(command_line({"--headless", "--state-dir"})).state_dir.has_value());
    EXPECT_EQ(parse_options(command_line({"--port=81"})).port, 47800);

    auto flags = parse_options(command_line(
        {"--headless", "--verbose", "--file-secrets", "--no-advertise", "--no-restore",
         "--auto-approve", "--test-displays", "standard,tall", "--virtual-displays", "ultrawide"}));
    EXPECT_TRUE(flags.verbose);
    EXPECT_TRUE(flags.file_secrets);
    EXPECT_TRUE(flags.no_advertise);
    EXPECT_TRUE(flags.no_restore);
    EXPECT_TRUE(flags.auto_approve);
    EXPECT_EQ(flags.test_displays, "standard,tall");
    EXPECT_EQ(flags.virtual_displays, "ultrawide");
    EXPECT_FALSE(flags.mirror);
}

TEST(BuildHostConfig, StateDirectoryPerModeAndEnvironment) {
    EXPECT_EQ(default_state_dir({"/a", "/h"}), "/a/Noltbox");
    EXPECT_EQ(default_state_dir({std::nullopt, "/h"}), "/h/.nolt-engine");
    EXPECT_EQ(default_state_dir({std::nullopt, std::nullopt}), "./.nolt-engine");

    struct Case {
        std::vector<std::string> args;
        StateDirEnvironment env;
        std::string expected;
    };
    const Case cases[] = {
        {command_line({"--engine"}), {"/a", "/h"}, "/a/Noltbox"},
        {command_line({"--headless"}), {"/a", "/h"}, "/a/Noltbox-headless"},
        {command_line({"--headless"}), {std::nullopt, "/h"}, "/h/Noltbox-headless"},
        {command_line({"--headless"}), {std::nullopt, std::nullopt}, "./Noltbox-headless"},
        {command_line({"--engine"}), {std::nullopt, std::nullopt}, "./.nolt-engine"},
        {command_line({"--headless", "--state-dir", "/s"}), {"/a", "/h"}, "/s"},
        {command_line({"--engine", "--state-dir", "rel"}), {"/a", "/h"}, "rel"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build_host_config(parse_options(c.args), c.env).state_dir, c.expected)
            << c.args[1];
    }
}

TEST(BuildHostConfig, HeadlessOnlyChoicesAndFixedValues) {
    const StateDirEnvironment env{"/a", "/h"};
    auto engine =
        build_host_config(parse_options(command_line({"--engine", "--auto-approve"})), env);
    EXPECT_FALSE(engine.auto_approve);
    EXPECT_FALSE(engine.file_secrets);
    EXPECT_TRUE(engine.advertise);
    EXPECT_TRUE(engine.restore);
    EXPECT_EQ(engine.port, 47800);
    EXPECT_EQ(engine.approval_timeout, std::chrono::seconds(120));
    EXPECT_EQ(engine.max_displays, 8u);
    EXPECT_FALSE(engine.name_override.has_value());

    auto headless = build_host_config(
        parse_options(command_line({"--headless", "--auto-approve", "--no-advertise",
                                    "--no-restore", "--port", "0", "--name", "Box"})),
        env);
    EXPECT_TRUE(headless.auto_approve);
    EXPECT_TRUE(headless.file_secrets); // headless always keeps a plain key file
    EXPECT_FALSE(headless.advertise);
    EXPECT_FALSE(headless.restore);
    EXPECT_EQ(headless.port, 0);
    EXPECT_EQ(headless.name_override, "Box");

    EXPECT_TRUE(build_host_config(parse_options(command_line({"--engine", "--file-secrets"})), env)
                    .file_secrets);
}

} // namespace
} // namespace nolt
