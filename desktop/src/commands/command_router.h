#pragma once
// Dispatches the page's calls: the access list decides first; the application's commands and
// the granted built-in commands then run by exact name. The synchronous ones answer at once on
// the UI thread; the asynchronous ones answer through the reply function when their task ends.

#include "config/access_list.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace noltbox {

struct CommandContext {
    std::string token; // the calling page load
    CallOrigin origin;
};

using CommandResult = std::expected<nlohmann::json, std::string>;
using ReplyFn = std::function<void(CommandResult)>;
using SyncCommand = std::function<CommandResult(const CommandContext&, const nlohmann::json&)>;
using AsyncCommand = std::function<void(const CommandContext&, const nlohmann::json&, ReplyFn)>;

class CommandRouter {
  public:
    explicit CommandRouter(PageAccessList access) : access_(std::move(access)) {}

    void add(std::string name, SyncCommand command);
    void add_async(std::string name, AsyncCommand command);
    bool has(std::string_view name) const;

    void dispatch(const CommandContext& context, std::string_view name, const nlohmann::json& args,
                  ReplyFn reply) const;

  private:
    PageAccessList access_;
    std::map<std::string, SyncCommand, std::less<>> sync_;
    std::map<std::string, AsyncCommand, std::less<>> async_;
};

// Argument decoding: the member `key` of `args`, or the decoding error for `command`.
std::expected<nlohmann::json, std::string>
required_argument(const nlohmann::json& args, std::string_view command, std::string_view key);

} // namespace noltbox
