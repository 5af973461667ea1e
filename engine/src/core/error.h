#pragma once
// The failure value of host and platform operations, and its text form
// "code: message" shown on the bridge, in logs and (split) in ERROR messages.

#include <string>
#include <string_view>

namespace nolt {

enum class ErrorCode {
    bad_request,
    not_found,
    confirm_required,
    unsupported,
    permission_denied,
    limit_reached,
    budget_exceeded,
    internal,
};

std::string_view error_code_name(ErrorCode code);

struct HostError {
    ErrorCode code = ErrorCode::internal;
    std::string message;

    static HostError bad_request(std::string m) { return {ErrorCode::bad_request, std::move(m)}; }
    static HostError not_found(std::string m) { return {ErrorCode::not_found, std::move(m)}; }
    static HostError confirm_required(std::string m) {
        return {ErrorCode::confirm_required, std::move(m)};
    }
    static HostError unsupported(std::string m) { return {ErrorCode::unsupported, std::move(m)}; }
    static HostError permission_denied(std::string m) {
        return {ErrorCode::permission_denied, std::move(m)};
    }
    static HostError limit_reached(std::string m) {
        return {ErrorCode::limit_reached, std::move(m)};
    }
    static HostError budget_exceeded(std::string m) {
        return {ErrorCode::budget_exceeded, std::move(m)};
    }
    static HostError internal(std::string m) { return {ErrorCode::internal, std::move(m)}; }
};

// "code: message", e.g. "not_found: no such display vd-1234abcd".
std::string error_text(const HostError& error);

} // namespace nolt
