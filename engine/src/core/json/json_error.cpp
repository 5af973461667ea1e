#include "core/json/json_error.h"

namespace nolt::json {

std::string JsonError::text() const {
    return detail + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

} // namespace nolt::json
