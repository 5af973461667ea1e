#include "app/standard_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace nolt {
namespace {

// Runs in the death-test child: a static destructor or atexit handler would change the code.
[[noreturn]] void exit_with_a_thread_still_writing() {
    std::atexit([] { ::_exit(99); });
    std::thread([] {
        for (;;)
            write_stdout("");
    }).detach();
    static char buffer[64];
    std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
    std::fputs("buffered text", stderr);
    exit_process(3);
}

TEST(ProcessExit, FlushesButRunsNoExitHandlers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_with_a_thread_still_writing(), testing::ExitedWithCode(3), "buffered text");
}

} // namespace
} // namespace nolt
