#include "commands/engine_commands.h"

#include "commands/bridge_protocol.h"
#include "core/json/json_writer.h"
#include "fakes.h"

#include <gtest/gtest.h>

namespace noltbox {
namespace {

using nlohmann::json;

class EngineSendTest : public ::testing::Test {
  protected:
    EngineState engine;
    std::shared_ptr<testing::FakeProcessLog> process = std::make_shared<testing::FakeProcessLog>();

    void run_engine() {
        engine.child.set(EngineSlot{std::make_shared<testing::FakeProcess>(process), 1});
    }
};

TEST_F(EngineSendTest, IdsStartAtOneAndRejectedCallsUseOneUp) {
    run_engine();
    EXPECT_EQ(engine_send(engine, json{{"cmd", "refresh"}}).value(), 1u);
    EXPECT_EQ(engine_send(engine, json(5)).error(), "command must be an object");
    EXPECT_EQ(engine_send(engine, json::array()).error(), "command must be an object");
    EXPECT_EQ(engine_send(engine, json{{"cmd", "refresh"}}).value(), 4u);
}

TEST_F(EngineSendTest, LineIsCompactSortedWithTheShellsId) {
    run_engine();
    const auto command = json::parse(
        R"({"sourceType":"test","preset":"standard","cmd":"createDisplay","id":"abc"})");
    const auto id = engine_send(engine, command).value();
    EXPECT_EQ(process->input, R"({"cmd":"createDisplay","id":)" + std::to_string(id) +
                                  R"(,"preset":"standard","sourceType":"test"})"
                                  "\n");
}

TEST_F(EngineSendTest, ErrorsWhenNoEngineRunsOrItsInputIsBroken) {
    EXPECT_EQ(engine_send(engine, json{{"cmd", "refresh"}}).error(), "engine_not_running");
    run_engine();
    process->input_broken = true;
    EXPECT_EQ(engine_send(engine, json{{"cmd", "refresh"}}).error(), "Broken pipe (os error 32)");
    EXPECT_TRUE(process->input.empty());
}

TEST_F(EngineSendTest, StateAnswersLastStateAndError) {
    EXPECT_EQ(engine_state(engine), json::parse(R"({"error":null,"state":null})"));
    engine.last_state.set(json{{"port", 47800}});
    engine.last_error.set("engine_terminated: exit code 0");
    EXPECT_EQ(nolt::json::write_compact(engine_state(engine)),
              R"({"error":"engine_terminated: exit code 0","state":{"port":47800}})");
}

TEST(PageCallDecoding, LoneSurrogateIsRefusedBeforeAnythingReachesTheEngine) {
    auto call = decode_page_call(
        R"({"token":"t","call":3,"cmd":"engine_send","args":{"command":{"cmd":"refresh","name":"a\ud800b"}}})");
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->call, 3u);
    ASSERT_TRUE(call->decode_error.has_value());
    EXPECT_NE(call->decode_error->find("lone leading surrogate"), std::string::npos);
}

} // namespace
} // namespace noltbox
