#include "crypto/internal_fault.h"

#include "core/log.h"

#include <fmt/format.h>

#include <cstdlib>

namespace nolt::crypto {

void internal_fault(std::string_view what) {
    log_error(fmt::format("internal fault: {}", what));
    std::abort();
}

} // namespace nolt::crypto
