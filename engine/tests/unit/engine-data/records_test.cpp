// Stored and handshake records: strict reading of each record and exact writing.

#include "core/records.h"

#include <gtest/gtest.h>

#include <string>

namespace nolt {
namespace {

using json::JsonErrorKind;

constexpr const char* hello_object =
    R"({"protocol":1,"deviceId":"dev-1","deviceName":"Quest","identityKey":"SUs=",)"
    R"("ephemeralKey":"RUs=","nonce":"Tk8="})";

struct Refusal {
    std::string input;
    JsonErrorKind kind;
    std::string detail;
};

template <typename Parse> void expect_refusals(Parse parse, std::initializer_list<Refusal> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto result = parse(c.input);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().detail, c.detail);
    }
}

// `depth` levels of arrays around a number, as the value of an unknown member.
std::string deep(std::size_t depth) {
    return std::string(depth, '[') + "0" + std::string(depth, ']');
}

TEST(HelloTest, ReadsObjectAndArrayFormsAlike) {
    const std::string inputs[] = {
        hello_object,
        R"({"nonce":"Tk8=","future":{"x":[1,2]},"ephemeralKey":"RUs=","identityKey":"SUs=",)"
        R"("deviceName":"Quest","deviceId":"dev-1","protocol":1})",
        R"( [1, "dev-1", "Quest", "SUs=", "RUs=", "Tk8="] )",
        R"({"protocol":1,"deviceId":"dev-1","deviceName":"Quest","identityKey":"SUs=",)"
        R"("ephemeralKey":"RUs=","nonce":"Tk8=","deep":)" +
            deep(1000) + "}",
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input);
        auto hello = parse_hello(input);
        ASSERT_TRUE(hello.has_value()) << hello.error().text();
        EXPECT_EQ(hello->protocol, 1);
        EXPECT_EQ(hello->device_id, "dev-1");
        EXPECT_EQ(hello->device_name, "Quest");
        EXPECT_EQ(hello->identity_key, "SUs=");
        EXPECT_EQ(hello->ephemeral_key, "RUs=");
        EXPECT_EQ(hello->nonce, "Tk8=");
    }
}

TEST(HelloTest, RefusesWhatBreaksTheRules) {
    expect_refusals(
        parse_hello,
        {
            {R"({"protocol":1.0,"deviceId":"d"})", JsonErrorKind::wrong_kind,
             "invalid type: floating point `1.0`, expected i64"},
            {R"({"protocol":"1"})", JsonErrorKind::wrong_kind,
             "invalid type: string \"1\", expected i64"},
            {R"({"protocol":1,"deviceId":"d","deviceName":"n","identityKey":"i",)"
             R"("ephemeralKey":"e"})",
             JsonErrorKind::missing_field, "missing field `nonce`"},
            {R"({"nonce":"x"})", JsonErrorKind::missing_field, "missing field `protocol`"},
            {R"({"protocol":1,"protocol":1})", JsonErrorKind::repeated_key,
             "duplicate field `protocol`"},
            {R"({"deviceName":null})", JsonErrorKind::wrong_kind,
             "invalid type: null, expected a string"},
            {R"([1,"d","n","i","e"])", JsonErrorKind::wrong_length,
             "invalid length 5, expected struct Hello with 6 elements"},
            {R"([1,"d","n","i","e","x",7,8])", JsonErrorKind::wrong_length,
             "invalid length 8, expected struct Hello with 6 elements"},
            {R"("hello")", JsonErrorKind::wrong_kind,
             "invalid type: string \"hello\", expected struct Hello"},
            {"", JsonErrorKind::syntax, "EOF while parsing a value"},
            {std::string(hello_object) + "x", JsonErrorKind::syntax, "trailing characters"},
        });
}

TEST(HelloTest, IsWrittenCompactInFieldOrder) {
    Hello hello{1, "host-1", "My \"PC\"", "SUs=", "RUs=", "Tk8="};
    EXPECT_EQ(write_hello(hello),
              R"({"protocol":1,"deviceId":"host-1","deviceName":"My \"PC\"","identityKey":"SUs=",)"
              R"("ephemeralKey":"RUs=","nonce":"Tk8="})");
    auto back = parse_hello(write_hello(hello));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->device_name, "My \"PC\"");
}

TEST(TrustedClientsTest, ReadsAndWritesTheList) {
    auto clients = parse_trusted_clients(
        R"([{"deviceId":"a","name":"Quest 3","identityKey":"K1","pairedAt":1700000000},)"
        R"(["b","Pico","K2",1700000001.5],)"
        R"({"pairedAt":0,"identityKey":"K3","name":"n","deviceId":"c","extra":[]}])");
    ASSERT_TRUE(clients.has_value()) << clients.error().text();
    ASSERT_EQ(clients->size(), 3u);
    EXPECT_EQ((*clients)[0].paired_at, 1700000000.0);
    EXPECT_EQ((*clients)[1].device_id, "b");
    EXPECT_EQ((*clients)[1].paired_at, 1700000001.5);
    EXPECT_EQ(write_trusted_clients(*clients), R"([
  {
    "deviceId": "a",
    "name": "Quest 3",
    "identityKey": "K1",
    "pairedAt": 1700000000.0
  },
  {
    "deviceId": "b",
    "name": "Pico",
    "identityKey": "K2",
    "pairedAt": 1700000001.5
  },
  {
    "deviceId": "c",
    "name": "n",
    "identityKey": "K3",
    "pairedAt": 0.0
  }
])");
    EXPECT_EQ(write_trusted_clients({}), "[]");
    auto empty = parse_trusted_clients(" [ ] ");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(TrustedClientsTest, RefusesWhatBreaksTheRules) {
    expect_refusals(parse_trusted_clients,
                    {
                        {"{}", JsonErrorKind::wrong_kind, "invalid type: map, expected a sequence"},
                        {"[null]", JsonErrorKind::wrong_kind,
                         "invalid type: null, expected struct TrustedClient"},
                        {R"([{"deviceId":"a","name":"n","identityKey":"k"}])",
                         JsonErrorKind::missing_field, "missing field `pairedAt`"},
                        {R"([{"pairedAt":"1"}])", JsonErrorKind::wrong_kind,
                         "invalid type: string \"1\", expected f64"},
                        {R"([["a","n","k"]])", JsonErrorKind::wrong_length,
                         "invalid length 3, expected struct TrustedClient with 4 elements"},
                        {"[] []", JsonErrorKind::syntax, "trailing characters"},
                    });
}

TEST(TrustedClientsTest, SnapshotFormHasSortedKeys) {
    TrustedClient client{"dev", "Quest", "KEY", 1700000000.0};
    auto object = trusted_client_to_json(client);
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"deviceId", "identityKey", "name", "pairedAt"}));
    EXPECT_TRUE(object.at("pairedAt").is_number_float());
}

constexpr const char* display_a =
    R"({"displayId":"vd-1","name":"Left","sourceType":"virtual","width":1920,"height":1080,)"
    R"("fps":60,"serial":1})";

TEST(TopologyTest, ReadsDisplaysWithEveryForm) {
    auto topology =
        parse_topology(std::string(R"({"displays":[)") + display_a +
                       R"(,{"displayId":"vd-2","name":"T","sourceType":{"test":null},)"
                       R"("width":640,"height":360,"fps":30,"layoutSlot":null,"serial":2},)"
                       R"(["vd-3","M","existing",1280,720,1,"right",4294967295]],)"
                       R"("nextSerial":5,"unknown":)" +
                       deep(500) + "}");
    ASSERT_TRUE(topology.has_value()) << topology.error().text();
    ASSERT_EQ(topology->displays.size(), 3u);
    const auto& a = topology->displays[0];
    EXPECT_EQ(a.display_id, "vd-1");
    EXPECT_EQ(a.source_type, SourceType::virtual_display);
    EXPECT_EQ(a.width, 1920);
    EXPECT_EQ(a.fps, 60);
    EXPECT_FALSE(a.layout_slot.has_value());
    EXPECT_EQ(topology->displays[1].source_type, SourceType::test);
    EXPECT_FALSE(topology->displays[1].layout_slot.has_value());
    EXPECT_EQ(topology->displays[2].source_type, SourceType::existing);
    EXPECT_EQ(topology->displays[2].layout_slot, "right");
    EXPECT_EQ(topology->displays[2].serial, 4294967295u);
    EXPECT_EQ(topology->next_serial, 5u);

    EXPECT_EQ(write_topology(*topology), R"({
  "displays": [
    {
      "displayId": "vd-1",
      "name": "Left",
      "sourceType": "virtual",
      "width": 1920,
      "height": 1080,
      "fps": 60,
      "serial": 1
    },
    {
      "displayId": "vd-2",
      "name": "T",
      "sourceType": "test",
      "width": 640,
      "height": 360,
      "fps": 30,
      "serial": 2
    },
    {
      "displayId": "vd-3",
      "name": "M",
      "sourceType": "existing",
      "width": 1280,
      "height": 720,
      "fps": 1,
      "layoutSlot": "right",
      "serial": 4294967295
    }
  ],
  "nextSerial": 5
})");
    EXPECT_EQ(write_topology(TopologyFile{{}, 1}),
              "{\n  \"displays\": [],\n  \"nextSerial\": 1\n}");
}

TEST(TopologyTest, OneBadDisplayMakesTheFileUnreadable) {
    auto with_display = [](const std::string& display) {
        return R"({"displays":[)" + std::string(display_a) + "," + display + R"(],"nextSerial":3})";
    };
    auto display = [](const std::string& source, const std::string& rest = "") {
        return R"({"displayId":"d","name":"n","sourceType":)" + source +
               R"(,"width":1,"height":1,"fps":1,"serial":2)" + rest + "}";
    };
    expect_refusals(
        parse_topology,
        {
            {R"({"displays":[]})", JsonErrorKind::missing_field, "missing field `nextSerial`"},
            {R"({"displays":[],"nextSerial":4294967296})", JsonErrorKind::wrong_kind,
             "invalid value: integer `4294967296`, expected u32"},
            {R"({"displays":[],"nextSerial":-1})", JsonErrorKind::wrong_kind,
             "invalid value: integer `-1`, expected u32"},
            {R"({"displays":{},"nextSerial":1})", JsonErrorKind::wrong_kind,
             "invalid type: map, expected a sequence"},
            {R"([[]])", JsonErrorKind::wrong_length,
             "invalid length 1, expected struct TopologyFile with 2 elements"},
            {with_display(display(R"("Virtual")")), JsonErrorKind::unknown_variant,
             "unknown variant `Virtual`, expected one of `virtual`, `existing`, `test`"},
            {with_display(display(R"({"mirror":null})")), JsonErrorKind::unknown_variant,
             "unknown variant `mirror`, expected one of `virtual`, `existing`, `test`"},
            {with_display(display(R"({"test":1})")), JsonErrorKind::wrong_kind,
             "invalid type: integer `1`, expected unit variant"},
            {with_display(display(R"({"test":null,"virtual":null})")), JsonErrorKind::wrong_kind,
             "invalid type: map with more than one key, expected enum SourceType"},
            {with_display(display("{}")), JsonErrorKind::wrong_kind,
             "invalid type: empty map, expected enum SourceType"},
            {with_display(display("null")), JsonErrorKind::wrong_kind,
             "invalid type: null, expected enum SourceType"},
            {with_display(display("\"test\"", R"(,"serial":3)")), JsonErrorKind::repeated_key,
             "duplicate field `serial`"},
            {with_display(display("\"test\"", R"(,"layoutSlot":5)")), JsonErrorKind::wrong_kind,
             "invalid type: integer `5`, expected a string"},
            {with_display(R"({"displayId":"d","name":"n","sourceType":"test","width":1.5,)"
                          R"("height":1,"fps":1,"serial":2})"),
             JsonErrorKind::wrong_kind, "invalid type: floating point `1.5`, expected i64"},
            {with_display(R"({"displayId":"d","name":"n","sourceType":"test","width":1,)"
                          R"("height":1,"serial":2})"),
             JsonErrorKind::missing_field, "missing field `fps`"},
            {with_display(R"(["d","n","test",1,1,1,null])"), JsonErrorKind::wrong_length,
             "invalid length 7, expected struct StoredDisplay with 8 elements"},
            {with_display(R"(["d","n","test",1,1,1,null,2,3])"), JsonErrorKind::wrong_length,
             "invalid length 9, expected struct StoredDisplay with 8 elements"},
            {with_display("5"), JsonErrorKind::wrong_kind,
             "invalid type: integer `5`, expected struct StoredDisplay"},
        });
}

TEST(IdFileTest, ReadsAndWrites) {
    auto id_file = parse_id_file("{\n  \"deviceId\": \"0b7e\\u00e9\"\n}\n");
    ASSERT_TRUE(id_file.has_value());
    EXPECT_EQ(id_file->device_id, "0b7e\xC3\xA9");
    EXPECT_EQ(write_id_file(*id_file), "{\n  \"deviceId\": \"0b7e\xC3\xA9\"\n}");
    ASSERT_TRUE(parse_id_file(R"(["x"])").has_value());
    expect_refusals(
        parse_id_file,
        {
            {R"({"deviceId":"x"} {})", JsonErrorKind::syntax, "trailing characters"},
            {R"({"deviceId":"x"}/)", JsonErrorKind::syntax, "trailing characters"},
            {"{}", JsonErrorKind::missing_field, "missing field `deviceId`"},
            {"[]", JsonErrorKind::wrong_length,
             "invalid length 0, expected struct IdFile with 1 element"},
            {"[\"x\",\"y\"]", JsonErrorKind::wrong_length,
             "invalid length 2, expected struct IdFile with 1 element"},
            {"7", JsonErrorKind::wrong_kind, "invalid type: integer `7`, expected struct IdFile"},
            {R"({"deviceId":"x","deviceId":"x"})", JsonErrorKind::repeated_key,
             "duplicate field `deviceId`"},
        });
}

// Skipped members are not limited in depth; only levels that are read count.
TEST(RecordsTest, DeepUnknownMembersAreSkippedInEveryRecord) {
    const std::string filler = deep(100'000);
    EXPECT_TRUE(parse_id_file(R"({"x":)" + filler + R"(,"deviceId":"d"})").has_value());
    EXPECT_TRUE(
        parse_trusted_clients(R"([{"x":)" + filler +
                              R"(,"deviceId":"a","name":"n","identityKey":"k","pairedAt":1}])")
            .has_value());
    EXPECT_TRUE(
        parse_topology(R"({"displays":[],"x":)" + filler + R"(,"nextSerial":1})").has_value());
    auto broken = parse_id_file(R"({"x":)" + std::string(100'000, '[') + R"(,"deviceId":"d"})");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind, JsonErrorKind::syntax);
}

TEST(RecordsTest, ErrorTextCarriesLineAndColumn) {
    auto result = parse_topology("{\n  \"displays\": [],\n  \"nextSerial\": \"1\"\n}");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(),
              "invalid type: string \"1\", expected u32 at line 3 column 19");
}

} // namespace
} // namespace nolt
