/*
 * Checks engine_send and engine_state against a fake engine process, and runs a two-thread race
 * between sending and stopping. engine_send gives each command a fresh id and writes the command
 * as one line to the current child's input. The race test drives a real EngineSupervisor over a
 * FakeLauncher and checks each launched process's recorded input afterwards.
 */
#include "commands/engine_commands.h"

#include "commands/bridge_protocol.h"
#include "core/json/json_writer.h"
#include "fakes.h"

#include "engine/supervisor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <thread>

namespace noltbox {
namespace {

using nlohmann::json;

class EngineSendTest : public ::testing::Test {
  protected:
    EngineState engine;
    // Shared with the FakeProcess that run_engine installs, so the test can read what was written
    // and can break the input.
    std::shared_ptr<testing::FakeProcessLog> process = std::make_shared<testing::FakeProcessLog>();

    void run_engine() {
        engine.child.set(EngineSlot{std::make_shared<testing::FakeProcess>(process), 1});
    }
};

// Each call takes the next id even when it is refused, so after id 1 the two rejected calls use 2
// and 3 and the next accepted command gets 4.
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
    // The page's own "id" member is replaced by the shell's number. Members are written sorted and
    // compact, and the line ends with a newline.
    EXPECT_EQ(process->input, R"({"cmd":"createDisplay","id":)" + std::to_string(id) +
                                  R"(,"preset":"standard","sourceType":"test"})"
                                  "\n");
}

TEST_F(EngineSendTest, ErrorsWhenNoEngineRunsOrItsInputIsBroken) {
    EXPECT_EQ(engine_send(engine, json{{"cmd", "refresh"}}).error(), "engine_not_running");
    run_engine();
    process->input_broken = true;
    // The write's error text is passed back unchanged, and a refused write leaves the input empty.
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

// The lone surrogate sits deep inside args, yet decoding still reports call 3 with an error, so an
// answer can be sent without the command being run.
TEST(PageCallDecoding, LoneSurrogateIsRefusedBeforeAnythingReachesTheEngine) {
    auto call = decode_page_call(
        R"({"token":"t","call":3,"cmd":"engine_send","args":{"command":{"cmd":"refresh","name":"a\ud800b"}}})");
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->call, 3u);
    ASSERT_TRUE(call->decode_error.has_value());
    EXPECT_NE(call->decode_error->find("lone leading surrogate"), std::string::npos);
}

// The page sends on one thread while the engine is stopped and started again on another: each
// command is refused or reaches its engine before that engine's quit line (the engine answers
// every line it reads until "quit"). None is accepted and then lost.
TEST(EngineSendRace, CommandsRacingStopsAreRefusedOrWrittenBeforeTheQuitLine) {
    EngineState engine;
    testing::FakeLauncher launcher;
    testing::RecordingEffects effects;
    // The sleep dependency only yields, so the supervisor's waits cost no real time across 3000
    // rounds.
    EngineSupervisor supervisor{
        engine, SupervisorDeps{launcher, effects,
                               [] { return std::filesystem::path("/opt/kivo/nolt-engine"); },
                               [](std::chrono::milliseconds) { std::this_thread::yield(); }}};
    ASSERT_TRUE(supervisor.start_engine());

    // accepted and refusals are written only by the page thread and read only after join, which
    // orders those writes before the reads.
    std::atomic<bool> done{false};
    std::vector<std::uint64_t> accepted;
    std::vector<std::string> refusals;
    std::thread page([&] {
        while (!done.load()) {
            auto id = engine_send(engine, json{{"cmd", "refresh"}});
            if (id)
                accepted.push_back(*id);
            else
                refusals.push_back(id.error());
        }
    });
    // Even rounds restart the engine and odd rounds stop it around an empty action, so the page
    // keeps sending across thousands of stops.
    for (int round = 0; round < 3000; ++round) {
        if (round % 2 == 0)
            ASSERT_TRUE(supervisor.engine_restart());
        else
            ASSERT_TRUE(supervisor.with_engine_stopped([] { return true; }));
    }
    supervisor.stop_engine();
    done.store(true);
    page.join();

    std::map<std::uint64_t, int> answered; // id: how many engines read it before their quit
    for (const auto& process : launcher.processes) {
        std::istringstream lines(process->input);
        bool quit = false;
        for (std::string line; std::getline(lines, line);) {
            // A process's input is read in order. Any command line after its quit line fails the
            // test, and every process must end with one.
            if (line + "\n" == quit_line) {
                quit = true;
                continue;
            }
            const auto id = json::parse(line)["id"].get<std::uint64_t>();
            EXPECT_FALSE(quit) << "command " << id << " written after the quit line";
            ++answered[id];
        }
        EXPECT_TRUE(quit);
    }
    ASSERT_FALSE(accepted.empty());
    for (const auto id : accepted)
        EXPECT_EQ(answered[id], 1) << "command " << id;
    for (const auto& refusal : refusals)
        EXPECT_EQ(refusal, "engine_not_running");
    // Each accepted id must be read exactly once, and no id may be written that the page was not
    // told was accepted.
    EXPECT_EQ(answered.size(), accepted.size());
}

} // namespace
} // namespace noltbox
