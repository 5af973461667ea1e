#pragma once
// The host's monitor, marker and arrangement services, with the cursor lookup cache.

#include "display/monitor_queries.h"
#include "platform/alignment_markers.h"
#include "platform/desktop_arrangement.h"
#include "platform/display_configuration.h"

#include <memory>

namespace nolt {

struct DisplayServices {
    std::shared_ptr<DisplayConfiguration> configuration;
    std::unique_ptr<AlignmentMarkers> markers;
    std::unique_ptr<DesktopArrangement> arrangement;
    CursorLookupCache cursor_cache;
};

// This machine's services: the platform's, with the engine's own checks in front.
DisplayServices system_display_services();

} // namespace nolt
