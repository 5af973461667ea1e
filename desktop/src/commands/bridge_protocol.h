#pragma once
// The messages between the page's bridge object (kivoBridge) and the shell.
//
// Page to shell, one JSON text per call: {"token": <page token>, "call": <call number>,
// "cmd": <command name>, "args": <arguments>}. The token is random per page load, so answers
// meant for an earlier load of the page are ignored by a later one.
//
// Shell to page, in the order the shell produced them:
//   {"kind":"reply","token":…,"call":…,"ok":true,"value":…}
//   {"kind":"reply","token":…,"call":…,"ok":false,"error":"<plain text>"}
//   {"kind":"event","token":…,"handler":…,"event":"<name>","payload":…}

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace noltbox {

struct PageCall {
    std::string token;
    std::uint64_t call = 0;
    std::string command;
    nlohmann::json args = nlohmann::json::object();
    // Set when the message named its call but something after it could not be read (a lone
    // surrogate, for example): the call is then answered with this error.
    std::optional<std::string> decode_error;
};

// Nothing when the message cannot even be answered (no token or call number before the fault).
std::optional<PageCall> decode_page_call(std::string_view text);

std::string reply_message(std::string_view token, std::uint64_t call,
                          const std::expected<nlohmann::json, std::string>& result);

std::string event_message(std::string_view token, std::uint64_t handler, std::string_view event,
                          const nlohmann::json& payload);

} // namespace noltbox
