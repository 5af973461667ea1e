#pragma once
// The page's event subscriptions. Only the page shown now receives events: its subscriptions go
// when the page goes (its web process ends, or a new document replaces it), and a subscription
// from a new page load (a new token) drops any left of the earlier one. Used on the UI thread
// only.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace noltbox {

struct Subscriber {
    std::string token;
    std::uint64_t handler = 0;
};

class EventHub {
  public:
    std::expected<void, std::string> listen(std::string_view token, std::string_view event,
                                            std::uint64_t handler);
    void unlisten(std::string_view token, std::string_view event, std::uint64_t handler);
    // The page that subscribed is gone: its subscriptions go with it.
    void forget_page();
    // The subscribers of `event`, in the order they subscribed.
    std::vector<Subscriber> subscribers(std::string_view event) const;

  private:
    struct Subscription {
        std::string event;
        std::uint64_t handler = 0;
    };
    std::string token_;
    std::vector<Subscription> subscriptions_;
};

// Event names: letters, digits, '-', '/', ':' and '_', not empty.
bool is_valid_event_name(std::string_view name);

} // namespace noltbox
