#include "bridge/bridge_command.h"
#include "bridge/bridge_events.h"
#include "bridge/bridge_line.h"
#include "core/json/utf8.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace nolt {
namespace {

// Records each call as one text and answers with a configurable error.
class RecordingTarget final : public BridgeTarget {
  public:
    std::vector<std::string> calls;
    std::optional<HostError> failure;

    void shutdown() override { calls.push_back("shutdown"); }
    std::expected<void, HostError> apply_profile(std::string_view profile,
                                                 SourceType type) override {
        calls.push_back(fmt::format("apply_profile {} {}", profile, source_type_name(type)));
        return answer();
    }
    void revoke_client(std::string_view key) override {
        calls.push_back(fmt::format("revoke {}", key));
    }
    std::expected<void, HostError> create_display(const std::optional<std::string>& preset,
                                                  SourceType type) override {
        calls.push_back(
            fmt::format("create {} {}", preset.value_or("<none>"), source_type_name(type)));
        return answer();
    }
    std::expected<void, HostError> delete_display(std::string_view id) override {
        calls.push_back(fmt::format("delete {}", id));
        return answer();
    }
    void respond_pairing(std::string_view device, bool approve,
                         const std::optional<std::string>& sas) override {
        calls.push_back(fmt::format("respond {} {} {}", device, approve, sas.value_or("<none>")));
    }
    std::expected<void, HostError> update_display_mode(std::string_view id, std::int64_t width,
                                                       std::int64_t height) override {
        calls.push_back(fmt::format("mode {} {}x{}", id, width, height));
        return answer();
    }

  private:
    std::expected<void, HostError> answer() {
        if (failure)
            return std::unexpected(*failure);
        return {};
    }
};

BridgeCommand command(std::string_view line) {
    auto value = parse_json_line(line);
    EXPECT_TRUE(value) << line;
    auto read = read_bridge_command(value ? *value : nlohmann::json());
    EXPECT_TRUE(read) << line;
    return read ? *read : BridgeCommand{};
}

TEST(BridgeCommands, CarryOutReadsMembersWithTheirDefaults) {
    struct Case {
        const char* line;
        const char* call;  // "" when no host operation is called
        const char* error; // "" for ok
    };
    const Case cases[] = {
        {R"({"cmd":"refresh"})", "", ""},
        {R"({"cmd":"requestScreenCapture"})", "", ""},
        {R"({"cmd":"applyProfile","profile":"triple-standard","sourceType":"test"})",
         "apply_profile triple-standard test", ""},
        {R"({"cmd":"applyProfile","profile":7})", "apply_profile  virtual", ""},
        {R"({"cmd":"revokeClient","identityKey":"AAA="})", "revoke AAA=", ""},
        {R"({"cmd":"revokeClient"})", "revoke ", ""},
        {R"({"cmd":"createDisplay","preset":"standard","sourceType":"test"})",
         "create standard test", ""},
        {R"({"cmd":"createDisplay","preset":5,"sourceType":"existing"})", "create <none> existing",
         ""},
        {R"({"cmd":"createDisplay","preset":"tall","sourceType":"TEST"})", "create tall virtual",
         ""},
        {R"({"cmd":"createDisplay","sourceType":"virtual"})", "create <none> virtual", ""},
        {R"({"cmd":"createDisplay","sourceType":{"name":"test"}})", "create <none> virtual", ""},
        {R"({"cmd":"deleteDisplay","displayId":"vd-1"})", "delete vd-1", ""},
        {R"({"cmd":"respondPairing","deviceId":"d","approve":true})", "respond d true <none>", ""},
        {R"({"cmd":"respondPairing","deviceId":"d","approve":"true"})", "respond d false <none>",
         ""},
        {R"({"cmd":"respondPairing","deviceId":"d","approve":1})", "respond d false <none>", ""},
        {R"({"cmd":"respondPairing","deviceId":"d","approve":true,"sas":"123456"})",
         "respond d true 123456", ""},
        {R"({"cmd":"updateDisplayMode","preset":"ultrawide","displayId":"vd-2"})",
         "mode vd-2 3440x1440", ""},
        {R"({"cmd":"updateDisplayMode","displayId":"vd-2"})", "", "bad_request: unknown preset "},
        {R"({"cmd":"updateDisplayMode","preset":"Standard"})", "",
         "bad_request: unknown preset Standard"},
        {R"({"cmd":"Quit"})", "", "bad_request: unknown command Quit"},
        {R"({"cmd":""})", "", "bad_request: unknown command "},
    };
    for (const auto& c : cases) {
        RecordingTarget target;
        CommandOutcome outcome = carry_out(target, command(c.line));
        std::vector<std::string> expected_calls;
        if (*c.call)
            expected_calls.emplace_back(c.call);
        EXPECT_EQ(target.calls, expected_calls) << c.line;
        EXPECT_EQ(outcome.result ? std::string() : outcome.result.error(), c.error) << c.line;
        EXPECT_FALSE(outcome.quit) << c.line;
    }
}

TEST(BridgeCommands, ErrorsAreRenderedAndQuitAsksToExit) {
    RecordingTarget target;
    target.failure = HostError::not_found("no such display vd-9");
    auto deleted = carry_out(target, command(R"({"cmd":"deleteDisplay","displayId":"vd-9"})"));
    EXPECT_EQ(deleted.result.error(), "not_found: no such display vd-9");
    target.failure = HostError::limit_reached("display limit (8) reached");
    EXPECT_EQ(carry_out(target, command(R"({"cmd":"createDisplay"})")).result.error(),
              "limit_reached: display limit (8) reached");
    EXPECT_TRUE(carry_out(target, command(R"({"cmd":"revokeClient"})")).result);
    EXPECT_TRUE(carry_out(target, command(R"({"cmd":"respondPairing"})")).result);

    RecordingTarget quitting;
    CommandOutcome outcome = carry_out(quitting, command(R"({"cmd":"quit","id":3})"));
    EXPECT_TRUE(outcome.quit);
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(quitting.calls, std::vector<std::string>{"shutdown"});
}

TEST(BridgeCommands, OnlyObjectsWithATextCmdAreCommandsAndTheirIdIsEchoed) {
    for (const char* line :
         {"[1]", "5", R"("cmd")", R"({"cmd":5})", R"({"id":1})", "null", R"({"cmd":null})"}) {
        auto value = parse_json_line(line);
        ASSERT_TRUE(value) << line;
        EXPECT_FALSE(read_bridge_command(*value)) << line;
    }

    EXPECT_EQ(command(R"({"cmd":"refresh"})").id, nullptr);
    EXPECT_EQ(command(R"({"cmd":"refresh","id":{"b":[1,2.5],"a":"x"}})").id,
              nlohmann::json::parse(R"({"a":"x","b":[1,2.5]})"));
    EXPECT_EQ(json_line(result_event(command(R"({"cmd":"x","id":"7"})").id, {})),
              R"({"event":"result","id":"7","ok":true})");
}

TEST(BridgeEvents, MembersAreWrittenInSortedOrder) {
    EXPECT_EQ(json_line(ready_event("h-1", "PC", 47800)),
              R"({"event":"ready","hostId":"h-1","hostName":"PC","port":47800})");
    EXPECT_EQ(json_line(result_event(nullptr, std::unexpected("bad_request: x"))),
              R"({"error":"bad_request: x","event":"result","id":null,"ok":false})");
    EXPECT_EQ(json_line(fatal_event("cannot create /x: Not a directory")),
              R"({"error":"cannot create /x: Not a directory","event":"fatal"})");
}

TEST(ParseJsonLine, ExactlyOneValueNestedUpTo127LevelsInUtf8) {
    EXPECT_TRUE(parse_json_line(" \t{\"cmd\":\"refresh\"}\r\n "));
    EXPECT_TRUE(parse_json_line("[]"));
    EXPECT_FALSE(parse_json_line(R"({"cmd":"refresh"}{"cmd":"refresh"})"));
    EXPECT_FALSE(parse_json_line(R"({"cmd":"refresh"} x)"));
    EXPECT_FALSE(parse_json_line(R"({"cmd":"refresh")"));
    EXPECT_FALSE(parse_json_line(""));
    EXPECT_FALSE(parse_json_line("\f{}"));

    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parse_json_line(nested(127)));
    EXPECT_FALSE(parse_json_line(nested(128)));
    EXPECT_FALSE(parse_json_line(nested(100000)));

    EXPECT_TRUE(json::is_valid_utf8("{\"cmd\":\"ü€😀\"}"));
    EXPECT_FALSE(json::is_valid_utf8("{\"cmd\":\"\xff\"}"));
    EXPECT_FALSE(json::is_valid_utf8("\xc3"));
    EXPECT_FALSE(json::is_valid_utf8("\xed\xa0\x80")); // an encoded surrogate
    EXPECT_TRUE(is_blank_line(""));
    EXPECT_TRUE(is_blank_line(" \t\r"));
    EXPECT_FALSE(is_blank_line(" x "));
}

} // namespace
} // namespace nolt
