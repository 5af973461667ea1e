/*
 * Drives EngineSupervisor with a fake launcher, recorded effects, a location callback the tests
 * can change and a wait callback that records pauses instead of sleeping. Starting clears
 * last_error first, then locates the engine and launches it with --engine, and stores a handle
 * with a generation number. Stopping writes a quit line, pauses 400 ms, then ends and releases the
 * process and clears the handle. Restart does this before starting anew. with_engine_stopped runs
 * a task with no engine and starts again only if the task returns true.
 */
#include "engine/supervisor.h"

#include "fakes.h"

#include <gtest/gtest.h>

namespace noltbox {
namespace {

using namespace std::chrono_literals;

class SupervisorTest : public ::testing::Test {
  protected:
    EngineState engine;
    testing::FakeLauncher launcher;
    testing::RecordingEffects effects;
    std::vector<std::chrono::milliseconds> waits;
    // Read through the lambda on every start, so a test can change it between calls.
    std::expected<std::filesystem::path, std::string> location =
        std::filesystem::path("/opt/kivo/nolt-engine");
    // Declared last, so everything it refers to is built before it and destroyed after it.
    EngineSupervisor supervisor{
        engine,
        SupervisorDeps{launcher, effects, [this] { return location; },
                       [this](std::chrono::milliseconds pause) { waits.push_back(pause); }}};
};

TEST_F(SupervisorTest, StartRunsTheEngineBesideTheProgramWithEngineMode) {
    engine.last_error.set("engine_terminated: exit code 1");
    ASSERT_TRUE(supervisor.start_engine());
    ASSERT_EQ(launcher.requests.size(), 1u);
    EXPECT_EQ(launcher.requests[0].program, "/opt/kivo/nolt-engine");
    EXPECT_EQ(launcher.requests[0].arguments, std::vector<std::string>{"--engine"});
    EXPECT_FALSE(engine.last_error.copy().has_value());
    EXPECT_TRUE(engine.child.copy().has_value());
}

TEST_F(SupervisorTest, StartFailuresNameTheirCode) {
    // A location failure is prefixed engine_not_found, and a launch failure below is prefixed
    // engine_spawn_failed.
    location = std::unexpected(std::string("No such file or directory (os error 2)"));
    EXPECT_EQ(supervisor.start_engine().error(),
              "engine_not_found: No such file or directory (os error 2)");
    location = std::filesystem::path("/opt/kivo/nolt-engine");
    launcher.spawn_error = "No such file or directory (os error 2)";
    engine.last_error.set("old");
    EXPECT_EQ(supervisor.start_engine().error(),
              "engine_spawn_failed: No such file or directory (os error 2)");
    EXPECT_FALSE(engine.child.copy().has_value());
    EXPECT_FALSE(engine.last_error.copy().has_value()); // cleared even when the start fails
}

TEST_F(SupervisorTest, StopWritesTheQuitLineWaitsAndEndsTheEngine) {
    ASSERT_TRUE(supervisor.start_engine());
    auto process = launcher.processes.back();
    supervisor.stop_engine();
    // The quit command is one JSON line of exactly 15 bytes, newline included.
    EXPECT_EQ(process->input, "{\"cmd\":\"quit\"}\n");
    EXPECT_EQ(process->input.size(), 15u);
    // Exactly one pause of 400 ms between the quit line and ending the process.
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{400ms});
    EXPECT_EQ(process->actions_copy(), (std::vector<std::string>{"end", "release"}));
    EXPECT_FALSE(engine.child.copy().has_value());

    // A second stop finds no engine: no write, no wait.
    supervisor.stop_engine();
    EXPECT_EQ(waits.size(), 1u);
}

TEST_F(SupervisorTest, StopOfAnEngineThatAlreadyEndedStillWaitsAndEnds) {
    ASSERT_TRUE(supervisor.start_engine());
    auto process = launcher.processes.back();
    // Makes the quit write fail, as for an engine already gone; the stop must still wait, end and
    // release.
    process->input_broken = true;
    supervisor.stop_engine();
    EXPECT_EQ(waits.size(), 1u);
    EXPECT_EQ(process->actions_copy(), (std::vector<std::string>{"end", "release"}));
}

TEST_F(SupervisorTest, RestartStopsTheOldEngineBeforeStartingTheNew) {
    ASSERT_TRUE(supervisor.start_engine());
    auto old = launcher.processes.back();
    // Runs when the new process is launched, so it checks that the old one was ended and released
    // before that.
    launcher.on_launch = [old](testing::FakeProcessLog&) {
        EXPECT_EQ(old->actions_copy(), (std::vector<std::string>{"end", "release"}));
    };
    ASSERT_TRUE(supervisor.engine_restart());
    EXPECT_EQ(launcher.processes.size(), 2u);
    // The generation counts starts: the restarted engine is the second.
    EXPECT_EQ(engine.child.copy()->generation, 2u);
}

TEST_F(SupervisorTest, FailedRestartLeavesNoEngineAndNoLastError) {
    ASSERT_TRUE(supervisor.start_engine());
    launcher.spawn_error = "Permission denied (os error 13)";
    EXPECT_EQ(supervisor.engine_restart().error(),
              "engine_spawn_failed: Permission denied (os error 13)");
    EXPECT_FALSE(engine.child.copy().has_value());
    // A failed restart leaves neither the old engine nor an error from it behind.
    EXPECT_FALSE(engine.last_error.copy().has_value());
}

TEST_F(SupervisorTest, StartingOverARunningEngineReleasesItWithoutEndingIt) {
    ASSERT_TRUE(supervisor.start_engine());
    auto first = launcher.processes.back();
    ASSERT_TRUE(supervisor.start_engine());
    // Starting again only releases the earlier process; end is never called on it.
    EXPECT_EQ(first->actions_copy(), std::vector<std::string>{"release"});
}

TEST_F(SupervisorTest, AnEngineThatEndsBeforeItsHandleIsStoredLeavesNoHandle) {
    // The process reports its end during launch, before start_engine has stored the handle, and
    // afterwards no handle remains while last_error holds the termination text.
    launcher.on_launch = [](testing::FakeProcessLog& log) { log.sink(testing::ended(1)); };
    ASSERT_TRUE(supervisor.start_engine());
    EXPECT_FALSE(engine.child.copy().has_value());
    EXPECT_EQ(engine.last_error.copy(), "engine_terminated: exit code 1");
}

TEST_F(SupervisorTest, WithEngineStoppedStartsAgainOnlyWhenAsked) {
    ASSERT_TRUE(supervisor.start_engine());
    bool ran = false;
    // Returning false keeps the engine stopped after the task.
    ASSERT_TRUE(supervisor.with_engine_stopped([&] {
        ran = true;
        EXPECT_FALSE(engine.child.copy().has_value());
        return false;
    }));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(engine.child.copy().has_value());
    ASSERT_TRUE(supervisor.with_engine_stopped([] { return true; }));
    EXPECT_TRUE(engine.child.copy().has_value());
    EXPECT_EQ(launcher.processes.size(), 2u);
}

TEST_F(SupervisorTest, PumpOfEachEngineRelaysItsLines) {
    ASSERT_TRUE(supervisor.start_engine());
    // Output sent to the process's sink passes through that engine's pump and comes out as parsed
    // events.
    launcher.processes.back()->sink(testing::out(R"({"event":"ready"})"
                                                 "\n"));
    ASSERT_EQ(effects.events.size(), 1u);
    EXPECT_EQ(effects.events[0]["event"], "ready");
}

} // namespace
} // namespace noltbox
