#pragma once
// The whole engine state as one JSON object (keys sorted), for the desktop program and for
// headless start-up.

#include "host/host.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace nolt {

// Takes the Host lock for the whole build.
nlohmann::json state_snapshot(Host& host, std::string_view platform);

} // namespace nolt
