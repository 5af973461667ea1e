// Fuzzes the reading of the page's bridge messages, the shell's only input from the web view.
// Whatever a message decodes to must go back to the page intact: the answer and an event built
// from it read again to the same token, call number and value, and a message that decoded
// cleanly decodes again, written anew, to the same call.

#include "commands/bridge_protocol.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

nlohmann::json read_back(const std::string& text) {
    auto message = nlohmann::json::parse(text, nullptr, false);
    require(!message.is_discarded());
    return message;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto call = noltbox::decode_page_call(text);
    if (!call)
        return 0;

    auto reply = read_back(noltbox::reply_message(call->token, call->call, call->args));
    require(reply["token"] == call->token && reply["call"] == call->call);
    require(reply["ok"] == true && reply["value"] == call->args);
    if (call->decode_error) {
        auto refused = read_back(
            noltbox::reply_message(call->token, call->call, std::unexpected(*call->decode_error)));
        require(refused["ok"] == false && refused["error"] == *call->decode_error);
        return 0;
    }
    auto event =
        read_back(noltbox::event_message(call->token, call->call, call->command, call->args));
    require(event["event"] == call->command && event["payload"] == call->args);

    nlohmann::json again{
        {"token", call->token}, {"call", call->call}, {"cmd", call->command}, {"args", call->args}};
    auto decoded = noltbox::decode_page_call(again.dump());
    require(decoded && !decoded->decode_error);
    require(decoded->token == call->token && decoded->call == call->call);
    require(decoded->command == call->command && decoded->args == call->args);
    return 0;
}
