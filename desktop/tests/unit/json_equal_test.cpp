/*
 * Checks json_equal, the comparison used on engine state. Numbers of different kinds never match,
 * except signed and unsigned integers of equal value. Object member order is ignored, but array
 * order is not.
 */
#include "engine/json_equal.h"

#include <gtest/gtest.h>

namespace noltbox {
namespace {

using nlohmann::json;

struct EqualityCase {
    const char* name;
    json a;
    json b;
    bool equal;
};

TEST(JsonEqual, ComparesAsTheStateComparisonNeeds) {
    const std::vector<EqualityCase> cases = {
        {"integer and float of the same value", json(1), json(1.0), false},
        {"float and integer", json(0.0), json(0), false},
        {"unsigned and signed integer of the same value", json(5u), json(std::int64_t{5}), true},
        {"negative and unsigned", json(std::int64_t{-1}),
         json(std::uint64_t{18446744073709551615u}), false},
        {"floats", json(1.5), json(1.5), true},
        {"objects in another member order", json::parse(R"({"a":1,"b":[true,null]})"),
         json::parse(R"({"b":[true,null],"a":1})"), true},
        {"nested integer against float", json::parse(R"({"a":{"b":[1]}})"),
         json::parse(R"({"a":{"b":[1.0]}})"), false},
        {"object with a member more", json::parse(R"({"a":1})"), json::parse(R"({"a":1,"b":1})"),
         false},
        {"arrays in another order", json::parse("[1,2]"), json::parse("[2,1]"), false},
        {"null and false", json(nullptr), json(false), false},
        {"texts", json("x"), json("x"), true},
        {"text and number", json("1"), json(1), false},
    };
    // Every case runs both ways, so the comparison must be symmetric.
    for (const auto& c : cases) {
        EXPECT_EQ(json_equal(c.a, c.b), c.equal) << c.name;
        EXPECT_EQ(json_equal(c.b, c.a), c.equal) << c.name << " (swapped)";
    }
}

} // namespace
} // namespace noltbox
