/*
 * Checks EventHub's subscriptions, which are keyed by page token, event name and handler number.
 * Only the current page's token keeps subscriptions. forget_page drops them all, and a listen
 * under a new token replaces the earlier page's.
 */
#include "commands/event_hub.h"

#include <gtest/gtest.h>

namespace noltbox {
namespace {

// Flattens subscribers into token and handler pairs so whole lists compare with EXPECT_EQ.
std::vector<std::pair<std::string, std::uint64_t>> receivers(const EventHub& hub,
                                                             std::string_view event) {
    std::vector<std::pair<std::string, std::uint64_t>> found;
    for (const auto& subscriber : hub.subscribers(event))
        found.emplace_back(subscriber.token, subscriber.handler);
    return found;
}

using Receivers = std::vector<std::pair<std::string, std::uint64_t>>;

TEST(EventHub, SubscriptionsGoWithThePageThatMadeThem) {
    EventHub hub;
    ASSERT_TRUE(hub.listen("page-1", "engine", 1));
    ASSERT_TRUE(hub.listen("page-1", "update", 2));
    EXPECT_EQ(receivers(hub, "engine"), (Receivers{{"page-1", 1}}));

    hub.forget_page(); // its web process ended, or a new document replaced it
    EXPECT_TRUE(receivers(hub, "engine").empty());
    EXPECT_TRUE(receivers(hub, "update").empty());

    // The page loaded again subscribes under its own token; the dead page's are not back.
    ASSERT_TRUE(hub.listen("page-2", "engine", 1));
    EXPECT_EQ(receivers(hub, "engine"), (Receivers{{"page-2", 1}}));
    EXPECT_TRUE(receivers(hub, "update").empty());
    // An unlisten naming a token that is no longer current changes nothing.
    hub.unlisten("page-1", "engine", 1); // from a page that is gone: nothing
    EXPECT_EQ(receivers(hub, "engine"), (Receivers{{"page-2", 1}}));
    hub.unlisten("page-2", "engine", 1);
    EXPECT_TRUE(receivers(hub, "engine").empty());
}

TEST(EventHub, NewPageLoadReplacesTheEarliersSubscriptionsAndNamesAreChecked) {
    EventHub hub;
    ASSERT_TRUE(hub.listen("page-1", "engine", 1));
    ASSERT_TRUE(hub.listen("page-1", "engine", 2));
    ASSERT_TRUE(hub.listen("page-2", "engine", 7));
    // Listening under page-2 dropped both of page-1's handlers, leaving only 7.
    EXPECT_EQ(receivers(hub, "engine"), (Receivers{{"page-2", 7}}));
    // Event names with a space, a newline or angle brackets, and the empty name, are refused. A
    // hyphen is allowed.
    for (const char* bad : {"", "en gine", "engine\n", "ev<t>"})
        EXPECT_FALSE(hub.listen("page-2", bad, 8).has_value()) << bad;
    EXPECT_TRUE(hub.listen("page-2", "update-progress", 9).has_value());
}

} // namespace
} // namespace noltbox
