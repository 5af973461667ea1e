#include "platform/linux/x11/x11_objects.h"

#include <mutex>

namespace nolt {

namespace {

int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

void install_quiet_x_error_handler() {
    static std::once_flag handler_once;
    std::call_once(handler_once, [] { XSetErrorHandler(&ignore_x_error); });
}

} // namespace nolt
