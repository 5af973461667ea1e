/*
 * Finds where a RandR monitor's first output sits in the screen's output list and passes that
 * index, with the monitor's atom name, to monitor_device_name.
 */
#include "platform/linux/x11/x11_monitor_naming.h"

#include "platform/linux/x11/monitor_naming.h"
#include "platform/linux/x11/x11_objects.h"

namespace nolt {

namespace {

std::optional<std::size_t> output_index(const XRRScreenResources* resources, RROutput output) {
    if (resources == nullptr)
        return std::nullopt;
    for (int i = 0; i < resources->noutput; ++i) {
        if (resources->outputs[i] == output)
            return static_cast<std::size_t>(i);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> randr_monitor_device_name(Display* display, const XRRMonitorInfo& info,
                                                     const XRRScreenResources* resources) {
    std::optional<std::size_t> first_output;
    // A monitor without outputs, a null resources, or an output the list lacks all leave
    // first_output empty.
    if (info.noutput > 0)
        first_output = output_index(resources, info.outputs[0]);
    return monitor_device_name(x11_atom_name(display, info.name), first_output);
}

} // namespace nolt
