/*
 * Holds the synchronous and asynchronous commands in two maps keyed by name, and dispatches each
 * call only after the access list has been consulted.
 */
#include "commands/command_router.h"

namespace noltbox {

// Adding a name again replaces the earlier command. If a name is in both maps, the synchronous one
// wins in dispatch.
void CommandRouter::add(std::string name, SyncCommand command) {
    sync_.insert_or_assign(std::move(name), std::move(command));
}

void CommandRouter::add_async(std::string name, AsyncCommand command) {
    async_.insert_or_assign(std::move(name), std::move(command));
}

bool CommandRouter::has(std::string_view name) const {
    return sync_.contains(name) || async_.contains(name);
}

void CommandRouter::dispatch(const CommandContext& context, std::string_view name,
                             const nlohmann::json& args, ReplyFn reply) const {
    // Only a refusal stops here. An unregistered "plugin:" name without a grant is refused, so it
    // gets the not-allowed text rather than the not-found text.
    if (access_.check(name, context.origin) == AccessDecision::refused) {
        reply(std::unexpected(not_allowed_text(name)));
        return;
    }
    if (auto found = sync_.find(name); found != sync_.end()) {
        reply(found->second(context, args));
        return;
    }
    if (auto found = async_.find(name); found != async_.end()) {
        // The asynchronous command takes ownership of reply and is responsible for calling it
        // later.
        found->second(context, args, std::move(reply));
        return;
    }
    reply(std::unexpected(not_found_text(name)));
}

std::expected<nlohmann::json, std::string>
required_argument(const nlohmann::json& args, std::string_view command, std::string_view key) {
    // Arguments that are not an object give the same missing-key error as an object without the
    // key.
    if (args.is_object())
        if (auto found = args.find(key); found != args.end())
            return *found;
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" +
                           std::string(command) + "`: command " + std::string(command) +
                           " missing required key " + std::string(key));
}

} // namespace noltbox
