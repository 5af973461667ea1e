#pragma once
// The stand-in's command line: how its driver behaves and which faults it shows.

#include "platform/fake/vdd_device_core.h"

#include <expected>
#include <string>
#include <vector>

namespace nolt::standin {

struct StandinOptions {
    fake::VddSettings driver;
    bool help = false;
};

std::expected<StandinOptions, std::string> parse_options(const std::vector<std::string>& args);

extern const char* const usage_text;

} // namespace nolt::standin
