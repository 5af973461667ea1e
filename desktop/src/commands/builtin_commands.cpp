/*
 * Registers the built-in "plugin:" commands on the router. Each handler decodes its own arguments
 * with required_argument and the helpers below, then forwards to the EventHub or the LoginLaunch
 * held in deps. The handlers capture deps by reference, so deps must outlive every dispatch
 * through the router. Failures are returned as the error text of the CommandResult.
 */
#include "commands/builtin_commands.h"

namespace noltbox {

namespace {

// A value such as -1 or 1.5 is rejected with the "expected an unsigned integer" text; a missing
// key gives required_argument's own text.
std::expected<std::uint64_t, std::string>
handler_argument(const nlohmann::json& args, std::string_view command, std::string_view key) {
    auto value = required_argument(args, command, key);
    if (!value)
        return std::unexpected(value.error());
    if (!value->is_number_unsigned())
        return std::unexpected("invalid args `" + std::string(key) + "` for command `" +
                               std::string(command) + "`: expected an unsigned integer");
    return value->get<std::uint64_t>();
}

std::expected<std::string, std::string>
text_argument(const nlohmann::json& args, std::string_view command, std::string_view key) {
    auto value = required_argument(args, command, key);
    if (!value)
        return std::unexpected(value.error());
    if (!value->is_string())
        return std::unexpected("invalid args `" + std::string(key) + "` for command `" +
                               std::string(command) + "`: expected a string");
    return value->get<std::string>();
}

// A successful void operation is answered with JSON null.
CommandResult to_result(std::expected<void, std::string> done) {
    if (!done)
        return std::unexpected(done.error());
    return nlohmann::json(nullptr);
}

} // namespace

void register_builtin_commands(CommandRouter& router, BuiltinDeps& deps) {
    // The version handler ignores its arguments and answers with deps.version as a JSON string.
    router.add("plugin:app|version",
               [&deps](const CommandContext&, const nlohmann::json&) -> CommandResult {
                   return nlohmann::json(deps.version);
               });
    router.add("plugin:event|listen",
               [&deps](const CommandContext& context, const nlohmann::json& args) -> CommandResult {
                   constexpr std::string_view name = "plugin:event|listen";
                   auto event = text_argument(args, name, "event");
                   if (!event)
                       return std::unexpected(event.error());
                   auto handler = handler_argument(args, name, "handler");
                   if (!handler)
                       return std::unexpected(handler.error());
                   // listen fails on an invalid event name. A call from a new page token first
                   // drops the subscriptions of the earlier page.
                   if (auto listened = deps.events.listen(context.token, *event, *handler);
                       !listened)
                       return std::unexpected(listened.error());
                   // The handler number is echoed back as the answer, and the page later passes it
                   // as "eventId" to unlisten.
                   return nlohmann::json(*handler);
               });
    router.add("plugin:event|unlisten",
               [&deps](const CommandContext& context, const nlohmann::json& args) -> CommandResult {
                   constexpr std::string_view name = "plugin:event|unlisten";
                   auto event = text_argument(args, name, "event");
                   if (!event)
                       return std::unexpected(event.error());
                   // Unlisten reads the handler from "eventId", not "handler". A wrong token or an
                   // unknown pair removes nothing and is still answered with null.
                   auto handler = handler_argument(args, name, "eventId");
                   if (!handler)
                       return std::unexpected(handler.error());
                   deps.events.unlisten(context.token, *event, *handler);
                   return nlohmann::json(nullptr);
               });
    router.add("plugin:autostart|enable",
               [&deps](const CommandContext&, const nlohmann::json&) -> CommandResult {
                   // When launch at login could not be set up, each of the three autostart
                   // commands answers with that setup error.
                   if (!deps.login)
                       return std::unexpected(deps.login.error());
                   return to_result(deps.login->enable());
               });
    router.add("plugin:autostart|disable",
               [&deps](const CommandContext&, const nlohmann::json&) -> CommandResult {
                   if (!deps.login)
                       return std::unexpected(deps.login.error());
                   return to_result(deps.login->disable());
               });
    router.add("plugin:autostart|is_enabled",
               [&deps](const CommandContext&, const nlohmann::json&) -> CommandResult {
                   if (!deps.login)
                       return std::unexpected(deps.login.error());
                   // The answer is a JSON boolean, and an error while checking the entry is passed
                   // through as text.
                   auto enabled = deps.login->is_enabled();
                   if (!enabled)
                       return std::unexpected(enabled.error());
                   return nlohmann::json(*enabled);
               });
}

} // namespace noltbox
