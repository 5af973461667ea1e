/*
 * Keeps one page token and that page's subscriptions in order. listen with a different token
 * resets the list, unlisten from any other token is ignored, and subscribers pairs each match with
 * the current token.
 */
#include "commands/event_hub.h"

#include <algorithm>

namespace noltbox {

bool is_valid_event_name(std::string_view name) {
    // std::all_of is true on an empty range, which is why emptiness is checked first.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

std::expected<void, std::string> EventHub::listen(std::string_view token, std::string_view event,
                                                  std::uint64_t handler) {
    if (!is_valid_event_name(event))
        return std::unexpected("invalid event name " + std::string(event));
    // A new token means a new page load, so the earlier load's subscriptions are discarded before
    // this one is added.
    if (token != token_) {
        token_ = std::string(token);
        subscriptions_.clear();
    }
    // Duplicates are not checked. The same event and handler added twice is reported twice by
    // subscribers, and a single unlisten removes both copies.
    subscriptions_.push_back(Subscription{std::string(event), handler});
    return {};
}

void EventHub::unlisten(std::string_view token, std::string_view event, std::uint64_t handler) {
    if (token != token_)
        return;
    std::erase_if(subscriptions_, [&](const Subscription& subscription) {
        return subscription.event == event && subscription.handler == handler;
    });
}

void EventHub::forget_page() {
    token_.clear();
    subscriptions_.clear();
}

std::vector<Subscriber> EventHub::subscribers(std::string_view event) const {
    std::vector<Subscriber> found;
    for (const auto& subscription : subscriptions_)
        if (subscription.event == event)
            found.push_back(Subscriber{token_, subscription.handler});
    return found;
}

} // namespace noltbox
