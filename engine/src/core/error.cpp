#include "core/error.h"

namespace nolt {

std::string_view error_code_name(ErrorCode code) {
    switch (code) {
    case ErrorCode::bad_request: return "bad_request";
    case ErrorCode::not_found: return "not_found";
    case ErrorCode::confirm_required: return "confirm_required";
    case ErrorCode::unsupported: return "unsupported";
    case ErrorCode::permission_denied: return "permission_denied";
    case ErrorCode::limit_reached: return "limit_reached";
    case ErrorCode::budget_exceeded: return "budget_exceeded";
    case ErrorCode::internal: return "internal";
    }
    return "internal";
}

std::string error_text(const HostError& error) {
    std::string text(error_code_name(error.code));
    text += ": ";
    text += error.message;
    return text;
}

} // namespace nolt
