/*
 * Checks how a call from the page is decoded from JSON text and how replies and events going back
 * to it are encoded. Decoding yields a call whenever the token and call number can be read, even
 * if later parts fail. This lets the shell answer that call with an error instead of dropping it.
 */
#include "commands/bridge_protocol.h"

#include <gtest/gtest.h>

namespace noltbox {
namespace {

TEST(PageCallDecoding, ReadsTheFourMembers) {
    auto call = decode_page_call(
        R"({"token":"abc","call":7,"cmd":"engine_send","args":{"command":{"cmd":"refresh"}}})");
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->token, "abc");
    EXPECT_EQ(call->call, 7u);
    EXPECT_EQ(call->command, "engine_send");
    EXPECT_EQ(call->args["command"]["cmd"], "refresh");
    EXPECT_FALSE(call->decode_error.has_value());
}

// A call comes back, with decode_error set, only when a token and a non-negative call number were
// read. A bad command name, text cut short or trailing text after the object still yield a call. A
// negative number, a missing token, an array or empty text yield nothing.
TEST(PageCallDecoding, FaultsAfterTheCallNumberAreAnsweredBeforeItDropped) {
    struct Case {
        const char* text;
        bool answerable;
    };
    const Case cases[] = {
        {R"({"token":"t","call":1,"cmd":"x\udc00","args":{}})", true}, // lone trailing surrogate
        {R"({"token":"t","call":1,"cmd":"x","args":{"a":)", true},     // cut short
        {R"({"token":"t","call":1,"cmd":"x","args":{}} trailing)", true},
        {R"({"token":"t","call":-1,"cmd":"x"})", false}, // no usable call number
        {R"({"call":1,"cmd":"x"})", false},              // no token
        {R"(["t",1,"x"])", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto call = decode_page_call(c.text);
        EXPECT_EQ(call.has_value(), c.answerable) << c.text;
        if (call) {
            EXPECT_TRUE(call->decode_error.has_value()) << c.text;
        }
    }
}

// The expected texts show compact output with members in alphabetical order. A successful reply
// carries `value` and a failed one carries the error text under `error`. An event names its
// handler number rather than a call number.
TEST(BridgeMessages, RepliesAndEventsCarryTheTokenAndPlainErrors) {
    EXPECT_EQ(reply_message("t", 4, nlohmann::json(12)),
              R"({"call":4,"kind":"reply","ok":true,"token":"t","value":12})");
    EXPECT_EQ(reply_message("t", 5, std::unexpected(std::string("engine_not_running"))),
              R"({"call":5,"error":"engine_not_running","kind":"reply","ok":false,"token":"t"})");
    EXPECT_EQ(
        event_message("t", 2, "engine", nlohmann::json{{"event", "ready"}}),
        R"({"event":"engine","handler":2,"kind":"event","payload":{"event":"ready"},"token":"t"})");
}

TEST(BridgeMessages, BadBytesInTextAreRepairedNotThrown) {
    // 0xFF can never appear in UTF-8, so encoding must replace it with U+FFFD (EF BF BD) instead
    // of throwing.
    const std::string bad = "a\xff"
                            "b";
    EXPECT_NO_THROW({
        const auto text = reply_message("t", 1, std::unexpected(bad));
        EXPECT_NE(text.find("a\xEF\xBF\xBD"
                            "b"),
                  std::string::npos);
    });
}

} // namespace
} // namespace noltbox
