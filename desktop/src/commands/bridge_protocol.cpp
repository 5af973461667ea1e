/*
 * Decodes the page's call messages and encodes the shell's reply and event messages as compact
 * JSON. decode_page_call reads members in any order and skips unknown ones. It separates messages
 * that cannot be answered, which give nullopt, from messages that named both a token and a call
 * number before failing, which come back with decode_error set.
 */
#include "commands/bridge_protocol.h"

#include "core/json/json_reader.h"
#include "core/json/json_writer.h"

namespace noltbox {

namespace {

using nolt::json::JsonReader;

std::string bad_message(const nolt::json::JsonError& error) {
    return "invalid message from the page: " + error.text();
}

} // namespace

std::optional<PageCall> decode_page_call(std::string_view text) {
    JsonReader reader(text);
    PageCall call;
    bool have_token = false, have_call = false;
    // A fault before both the token and the call number have been read gives nothing. For example,
    // {"token":"t","call":3,"args":<unreadable>} is answered with the error, but the same fault
    // placed before "call" is dropped.
    const auto fail = [&](const nolt::json::JsonError& error) -> std::optional<PageCall> {
        if (!have_token || !have_call)
            return std::nullopt;
        call.decode_error = bad_message(error);
        return call;
    };
    // A message that is not a JSON object cannot name a call, so it yields nothing.
    if (auto opened = reader.begin_object("a page message"); !opened)
        return std::nullopt;
    while (true) {
        auto key = reader.next_key();
        if (!key)
            return fail(key.error());
        // An empty key (rather than an error) means the object has ended.
        if (!*key)
            break;
        if (**key == "token") {
            auto token = reader.read_string();
            if (!token)
                return fail(token.error());
            call.token = std::move(*token);
            have_token = true;
        } else if (**key == "call") {
            auto number = reader.read_value();
            // The value is read whole and then checked, so a negative number, a fraction or a
            // string is reported as a wrong_kind error.
            if (!number || !number->is_number_unsigned())
                return fail(reader.error_here(nolt::json::JsonErrorKind::wrong_kind,
                                              "call must be an unsigned integer"));
            call.call = number->get<std::uint64_t>();
            have_call = true;
        } else if (**key == "cmd") {
            auto command = reader.read_string();
            if (!command)
                return fail(command.error());
            call.command = std::move(*command);
        } else if (**key == "args") {
            auto args = reader.read_value();
            if (!args)
                return fail(args.error());
            // Any JSON kind is accepted here and replaces the default empty object. The commands
            // check the shape of their own arguments.
            call.args = std::move(*args);
        } else if (auto skipped = reader.skip_value(); !skipped) {
            return fail(skipped.error());
        }
    }
    // Trailing content after the object is also a fault, and it is still answered if the token and
    // call number were read.
    if (auto end = reader.finish(); !end)
        return fail(end.error());
    // A cleanly parsed object that lacks "token" or "call" still cannot be answered. A repeated
    // key simply overwrites the earlier value.
    if (!have_token || !have_call)
        return std::nullopt;
    return call;
}

std::string reply_message(std::string_view token, std::uint64_t call,
                          const std::expected<nlohmann::json, std::string>& result) {
    nlohmann::json message{{"kind", "reply"}, {"token", token}, {"call", call}};
    // "ok" tells the page whether to read "value" or "error"; exactly one of the two is ever
    // present.
    message["ok"] = result.has_value();
    if (result)
        message["value"] = *result;
    else
        message["error"] = result.error();
    return nolt::json::write_compact(message);
}

std::string event_message(std::string_view token, std::uint64_t handler, std::string_view event,
                          const nlohmann::json& payload) {
    nlohmann::json message{{"kind", "event"},
                           {"token", token},
                           {"handler", handler},
                           {"event", event},
                           {"payload", payload}};
    return nolt::json::write_compact(message);
}

} // namespace noltbox
