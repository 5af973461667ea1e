/*
 * Compares two JSON values recursively. Integers are handled first so the signed and unsigned
 * kinds can be compared with each other; every other pair must share a type.
 */
#include "engine/json_equal.h"

#include <cstdint>

namespace noltbox {

namespace {

using Type = nlohmann::json::value_t;

bool is_integer(Type type) {
    return type == Type::number_integer || type == Type::number_unsigned;
}

bool integers_equal(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.type() == b.type())
        return a.type() == Type::number_unsigned ? a.get<std::uint64_t>() == b.get<std::uint64_t>()
                                                 : a.get<std::int64_t>() == b.get<std::int64_t>();
    // With mixed sign classes, a negative signed value can never match: -1 against the unsigned
    // maximum is false, while 5 and 5u are equal.
    const auto& signed_value = a.type() == Type::number_integer ? a : b;
    const auto& unsigned_value = a.type() == Type::number_integer ? b : a;
    const auto s = signed_value.get<std::int64_t>();
    return s >= 0 && static_cast<std::uint64_t>(s) == unsigned_value.get<std::uint64_t>();
}

} // namespace

bool json_equal(const nlohmann::json& a, const nlohmann::json& b) {
    if (is_integer(a.type()) && is_integer(b.type()))
        return integers_equal(a, b);
    // This step keeps 1 and 1.0 apart: an integer paired with a float arrives here with different
    // types.
    if (a.type() != b.type())
        return false;
    switch (a.type()) {
    case Type::object: {
        // Equal sizes, plus every key of a found in b with an equal value, is enough because keys
        // in an object are unique. Member order plays no part.
        if (a.size() != b.size())
            return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !json_equal(it.value(), *other))
                return false;
        }
        return true;
    }
    case Type::array: {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!json_equal(a[i], b[i]))
                return false;
        return true;
    }
    case Type::number_float:
        return a.get<double>() == b.get<double>();
    default:
        return a == b; // null, boolean, string (and discarded/binary, never read from text)
    }
}

} // namespace noltbox
