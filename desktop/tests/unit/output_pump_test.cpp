#include "engine/output_pump.h"

#include "fakes.h"

#include <gtest/gtest.h>

namespace noltbox {
namespace {

using nlohmann::json;
using testing::ended;
using testing::err;
using testing::out;

std::string state_line(const char* state) {
    return std::string(R"({"event":"state","state":)") + state + "}\n";
}

class OutputPumpTest : public ::testing::Test {
  protected:
    EngineState engine;
    testing::RecordingEffects effects;
    OutputPump pump{engine, effects, 1};

    std::vector<std::string> relayed() const {
        std::vector<std::string> texts;
        for (const auto& event : effects.events)
            texts.push_back(event.dump());
        return texts;
    }
};

TEST_F(OutputPumpTest, EqualStatesAreDroppedWhateverTheMemberOrder) {
    pump.on_event(out(state_line(R"({"a":1,"b":2})")));
    pump.on_event(out(state_line(R"({"b":2,"a":1})")));
    pump.on_event(out(state_line(R"({"a":1,"b":3})")));
    pump.on_event(out(state_line(R"({"a":1,"b":2})")));
    ASSERT_EQ(effects.events.size(), 3u); // A, B, A
    EXPECT_EQ(effects.events[0]["state"]["b"], 2);
    EXPECT_EQ(effects.events[1]["state"]["b"], 3);
    EXPECT_EQ(effects.events[2]["state"]["b"], 2);
    EXPECT_EQ(engine.last_state.copy()->at("b"), 2);
}

TEST_F(OutputPumpTest, AnIntegerStateNeverEqualsAFloatState) {
    pump.on_event(out(state_line(R"({"pairedAt":1})")));
    pump.on_event(out(state_line(R"({"pairedAt":1.0})")));
    EXPECT_EQ(effects.events.size(), 2u);
}

TEST_F(OutputPumpTest, StateWithoutStateMemberIsStoredAsNone) {
    pump.on_event(out(R"({"event":"state"})"
                      "\n")); // none, as at the start: dropped
    pump.on_event(out(state_line("{}")));
    pump.on_event(out(R"({"event":"state"})"
                      "\n")); // none after a state: passed on
    pump.on_event(out(R"({"event":"state"})"
                      "\n")); // none again: dropped
    EXPECT_EQ(effects.events.size(), 2u);
    EXPECT_FALSE(engine.last_state.copy().has_value());
}

TEST_F(OutputPumpTest, WindowIsRaisedOnlyWhenAPairingRequestNewlyAppears) {
    const char* none = R"({"pendingPairing":null})";
    const char* first = R"({"pendingPairing":{"deviceId":"d1","sas":"012345"}})";
    const char* second = R"({"pendingPairing":{"deviceId":"d2","sas":"999999"}})";
    pump.on_event(out(state_line(first))); // the very first state with a request raises
    EXPECT_EQ(effects.raised, 1);
    pump.on_event(out(state_line(second))); // a different request right after: no raise
    EXPECT_EQ(effects.raised, 1);
    pump.on_event(out(state_line(none)));
    pump.on_event(out(state_line(first))); // null, then a request again: raises again
    EXPECT_EQ(effects.raised, 2);
    pump.on_event(out(state_line(R"({})"))); // member missing counts as none
    pump.on_event(out(state_line(second)));
    EXPECT_EQ(effects.raised, 3);
}

TEST_F(OutputPumpTest, LinesAreCutAndReadAsTheyComplete) {
    // A line in two pieces is handled once, when it is complete.
    pump.on_event(out(R"({"event":"result","id")"));
    EXPECT_TRUE(effects.events.empty());
    pump.on_event(out(R"(:1,"ok":true})"
                      "\n"));
    // Not JSON, an empty piece and a CR before the line end.
    pump.on_event(out("[NOLT] not json\n"));
    pump.on_event(out("\n"));
    pump.on_event(out(R"({"event":"ready","port":47800})"
                      "\r\n"));
    // Values that are not objects, or objects without "event", are relayed as they are.
    pump.on_event(out("42\n"));
    pump.on_event(out(R"({"other":true})"
                      "\n"));
    // Standard error never reaches the page.
    pump.on_event(err(R"({"event":"ready"})"
                      "\n"));
    // The last line without its line end is handled when it is one whole value.
    pump.on_event(out(R"({"event":"result","id":2,"ok":true})"));
    EXPECT_EQ(relayed(), (std::vector<std::string>{R"({"event":"result","id":1,"ok":true})",
                                                   R"({"event":"ready","port":47800})", "42",
                                                   R"({"other":true})",
                                                   R"({"event":"result","id":2,"ok":true})"}));
}

TEST_F(OutputPumpTest, BrokenOutputWithoutLineEndSpoilsOnlyTheNextLine) {
    pump.on_event(out("garbage"));
    pump.on_event(out(R"({"event":"result","id":1,"ok":true})"
                      "\n"));
    pump.on_event(out(R"({"event":"result","id":2,"ok":true})"
                      "\n"));
    ASSERT_EQ(effects.events.size(), 1u);
    EXPECT_EQ(effects.events[0]["id"], 2);
}

TEST_F(OutputPumpTest, FatalLineStoresItsErrorOrUnknown) {
    pump.on_event(out(R"({"error":"failed to start listener","event":"fatal"})"
                      "\n"));
    EXPECT_EQ(engine.last_error.copy(), "failed to start listener");
    pump.on_event(out(R"({"error":7,"event":"fatal"})"
                      "\n"));
    EXPECT_EQ(engine.last_error.copy(), "unknown");
    ASSERT_EQ(effects.events.size(), 2u);
    EXPECT_EQ(effects.events[1]["error"], 7); // the line itself goes on unchanged
}

TEST(TerminationText, SignedCodeOrNone) {
    EXPECT_EQ(termination_text(0), "engine_terminated: exit code 0");
    EXPECT_EQ(termination_text(1), "engine_terminated: exit code 1");
    // A Windows exception status (top bit set) reads as a negative number.
    EXPECT_EQ(termination_text(static_cast<std::int32_t>(0xC0000005u)),
              "engine_terminated: exit code -1073741819");
    EXPECT_EQ(termination_text(std::nullopt), "engine_terminated: exit code none");
}

TEST(OutputPumpTermination, ReportsAndReleasesOnlyItsOwnEngine) {
    EngineState engine;
    testing::RecordingEffects effects;
    auto own = std::make_shared<testing::FakeProcessLog>();
    engine.child.set(EngineSlot{std::make_shared<testing::FakeProcess>(own), 1});
    OutputPump pump(engine, effects, 1);
    pump.on_event(ended(0));
    EXPECT_FALSE(engine.child.copy().has_value());
    EXPECT_EQ(own->actions_copy(), std::vector<std::string>{"release"});
    EXPECT_EQ(engine.last_error.copy(), "engine_terminated: exit code 0");
    ASSERT_EQ(effects.events.size(), 1u);
    EXPECT_EQ(effects.events[0],
              json({{"event", "terminated"}, {"error", "engine_terminated: exit code 0"}}));
    EXPECT_TRUE(pump.ended());
}

TEST(OutputPumpTermination, OldPumpLeavesANewerEngineInPlace) {
    // A restart stored engine 2 before engine 1's end was handled.
    EngineState engine;
    testing::RecordingEffects effects;
    auto newer = std::make_shared<testing::FakeProcessLog>();
    engine.child.set(EngineSlot{std::make_shared<testing::FakeProcess>(newer), 2});
    OutputPump old_pump(engine, effects, 1);
    old_pump.on_event(ended(1));
    ASSERT_TRUE(engine.child.copy().has_value());
    EXPECT_EQ(engine.child.copy()->generation, 2u);
    EXPECT_TRUE(newer->actions_copy().empty());
    EXPECT_EQ(engine.last_error.copy(), "engine_terminated: exit code 1");
    EXPECT_EQ(effects.events.size(), 1u);
}

} // namespace
} // namespace noltbox
