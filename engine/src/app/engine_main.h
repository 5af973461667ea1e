#pragma once
// The entry of nolt-engine: options, start-up, then engine mode (the desktop bridge) or
// headless mode. The process always ends through an exit code (0, 1 or 2), or not at all.

#include <string>
#include <vector>

namespace nolt {

std::vector<std::string> collect_args(int argc, char** argv);

[[noreturn]] void engine_main(const std::vector<std::string>& args);

} // namespace nolt
