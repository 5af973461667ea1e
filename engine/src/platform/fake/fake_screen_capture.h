#pragma once
// Screen capture for tests: monitors with a size, frames a test queues with the pixels it
// chooses, and switches that make a step fail. Records what the source asked for.

#include "platform/screen_capture.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nolt::fake {

struct ScriptedFrame {
    CaptureSize content;
    CaptureSize texture;
    std::vector<std::uint8_t> bgra; // texture.width x texture.height pixels, 4 bytes each
};

// A frame of one colour everywhere.
ScriptedFrame solid_frame(CaptureSize content, CaptureSize texture, std::uint8_t b, std::uint8_t g,
                          std::uint8_t r);

struct CaptureScript {
    std::map<std::uint64_t, CaptureSize> monitors; // item sizes by monitor handle
    std::deque<ScriptedFrame> queued;              // handed to the running capture in order
    std::optional<HostError> start_error;
    std::optional<std::string> copy_error;
    bool map_fails = false;

    // What happened.
    std::vector<std::uint64_t> started; // monitors, in start order
    int stopped = 0;                    // captures released
    int frames_closed = 0;              // frames released
    int staging_created = 0;
    std::vector<CaptureSize> pool_recreations;
    bool running = false;
};

// A device whose captures follow `script`.
std::unique_ptr<CaptureDevice> new_fake_capture_device(std::shared_ptr<CaptureScript> script);

} // namespace nolt::fake
