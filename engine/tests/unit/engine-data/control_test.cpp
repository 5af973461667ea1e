// The control message record: every field's reading rules and the message-level rules.

#include "core/control.h"
#include "core/json/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace nolt {
namespace {

using json::JsonErrorKind;

Control parse_ok(const std::string& payload) {
    auto control = parse_control(payload);
    EXPECT_TRUE(control.has_value()) << payload << ": " << control.error().text();
    return control.value_or(Control{});
}

// True when no field but `type` is present.
bool only_type(const Control& c) {
    return !c.id && !c.capabilities && !c.display_id && !c.preset && !c.profile && !c.pixel_size &&
           !c.refresh_target_fps && !c.name && !c.source_type && !c.layout_slot && !c.confirm &&
           !c.stream_id && !c.codec && !c.max_fps && !c.bitrate_kbps && !c.scale && !c.paused &&
           !c.layout && !c.show && !c.arrangement && !c.t0;
}

std::string wrap(const std::string& member) {
    return R"({"type":"X",)" + member + "}";
}

TEST(ControlTest, ReadsEveryField) {
    const std::string payload = R"({
        "type": "CREATE_DISPLAY", "id": -7, "capabilities": {"maxPixelRate": 500000000},
        "displayId": "vd-1", "preset": "fhd", "profile": "triple", "pixelSize": {"width": 1920,
        "height": 1080}, "refreshTargetFps": 60, "name": "Left", "sourceType": "test",
        "layoutSlot": "left", "confirm": true, "streamId": 3, "codec": "hevc", "maxFps": 30,
        "bitrateKbps": 20000, "scale": 0.5, "paused": false, "layout": {"b": [1, -2, 2.5], "a": null},
        "show": true, "arrangement": [{"displayId": "vd-1", "x": 1, "y": -0.5, "w": 1.6, "h": 0.9}],
        "t0": 123456789012
    })";
    Control c = parse_ok(payload);
    EXPECT_EQ(c.type, "CREATE_DISPLAY");
    EXPECT_EQ(c.id, -7);
    ASSERT_TRUE(c.capabilities);
    EXPECT_EQ(c.capabilities->max_pixel_rate, 500000000);
    EXPECT_EQ(c.display_id, "vd-1");
    EXPECT_EQ(c.preset, "fhd");
    EXPECT_EQ(c.profile, "triple");
    ASSERT_TRUE(c.pixel_size);
    EXPECT_EQ(c.pixel_size->width, 1920);
    EXPECT_EQ(c.pixel_size->height, 1080);
    EXPECT_EQ(c.refresh_target_fps, 60);
    EXPECT_EQ(c.name, "Left");
    EXPECT_EQ(c.source_type, "test");
    EXPECT_EQ(c.layout_slot, "left");
    EXPECT_EQ(c.confirm, true);
    EXPECT_EQ(c.stream_id, 3);
    EXPECT_EQ(c.codec, "hevc");
    EXPECT_EQ(c.max_fps, 30);
    EXPECT_EQ(c.bitrate_kbps, 20000);
    EXPECT_EQ(c.scale, 0.5);
    EXPECT_EQ(c.paused, false);
    ASSERT_TRUE(c.layout);
    EXPECT_EQ(json::write_compact(*c.layout), R"({"a":null,"b":[1,-2,2.5]})");
    EXPECT_EQ(c.show, true);
    ASSERT_TRUE(c.arrangement);
    ASSERT_EQ(c.arrangement->size(), 1u);
    EXPECT_EQ((*c.arrangement)[0].display_id, "vd-1");
    EXPECT_EQ((*c.arrangement)[0].x, 1.0);
    EXPECT_EQ((*c.arrangement)[0].y, -0.5);
    EXPECT_EQ((*c.arrangement)[0].w, 1.6);
    EXPECT_EQ((*c.arrangement)[0].h, 0.9);
    EXPECT_EQ(c.t0, 123456789012);

    // The same message in the array form, fields in declaration order.
    Control a =
        parse_ok(R"(["CREATE_DISPLAY", -7, [500000000], "vd-1", "fhd", "triple", [1920, 1080],
        60, "Left", "test", "left", true, 3, "hevc", 30, 20000, 0.5, false, {"a": null, "b": [1, -2, 2.5]},
        true, [["vd-1", 1, -0.5, 1.6, 0.9]], 123456789012])");
    EXPECT_EQ(a.type, c.type);
    EXPECT_EQ(a.capabilities->max_pixel_rate, c.capabilities->max_pixel_rate);
    EXPECT_EQ(a.pixel_size->height, 1080);
    EXPECT_EQ(a.layout, c.layout);
    EXPECT_EQ((*a.arrangement)[0].h, 0.9);
    EXPECT_EQ(a.t0, c.t0);
}

TEST(ControlTest, AbsentNullAndUnknownMembers) {
    Control ping = parse_ok(R"({"type":"PING"})");
    EXPECT_EQ(ping.type, "PING");
    EXPECT_TRUE(only_type(ping));

    Control empty = parse_ok("{}");
    EXPECT_EQ(empty.type, "");
    EXPECT_TRUE(only_type(empty));

    // Keys are compared after their escapes are decoded.
    EXPECT_EQ(parse_ok(R"({"\u0074ype":"PING"})").type, "PING");

    Control case_differs = parse_ok(R"({"Type":"PING","ID":5})");
    EXPECT_EQ(case_differs.type, "");
    EXPECT_TRUE(only_type(case_differs));

    Control nulls = parse_ok(
        R"({"type":"PING","t0":null,"confirm":null,"layout":null,"pixelSize":null,"arrangement":null,)"
        R"("capabilities":null,"scale":null,"displayId":null})");
    EXPECT_TRUE(only_type(nulls));

    Control array_ping = parse_ok(R"(["PING"])");
    EXPECT_EQ(array_ping.type, "PING");
    EXPECT_TRUE(only_type(array_ping));
    EXPECT_TRUE(only_type(parse_ok(R"(["PING",null,null,null])")));
    EXPECT_EQ(parse_ok("[]").type, "");

    Control values = parse_ok(wrap(R"("id":-7,"scale":1,"arrangement":[],"capabilities":{})"));
    EXPECT_EQ(values.id, -7);
    EXPECT_EQ(values.scale, 1.0);
    ASSERT_TRUE(values.arrangement);
    EXPECT_TRUE(values.arrangement->empty());
    ASSERT_TRUE(values.capabilities);
    EXPECT_FALSE(values.capabilities->max_pixel_rate);

    Control skipped = parse_ok(wrap(R"("pixelSize":{"depth":[{}],"width":1,"height":2,"x":null})"));
    EXPECT_EQ(skipped.pixel_size->height, 2);

    // Line feed and carriage return after the value are white space.
    EXPECT_EQ(parse_ok("{\"type\":\"PING\"}\r\n").type, "PING");
}

TEST(ControlTest, RefusesWhatBreaksTheRules) {
    struct Case {
        std::string payload;
        JsonErrorKind kind;
        std::string detail;
    };
    const Case cases[] = {
        {R"({"type":null})", JsonErrorKind::wrong_kind, "invalid type: null, expected a string"},
        {R"([null])", JsonErrorKind::wrong_kind, "invalid type: null, expected a string"},
        {R"({"type":"PING","type":"PING"})", JsonErrorKind::repeated_key, "duplicate field `type`"},
        {wrap(R"("id":null,"id":null)"), JsonErrorKind::repeated_key, "duplicate field `id`"},
        {R"({"type":"A","typ\u0065":"B"})", JsonErrorKind::repeated_key, "duplicate field `type`"},
        {wrap(R"("layout":{},"layout":{})"), JsonErrorKind::repeated_key,
         "duplicate field `layout`"},
        {wrap(R"("pixelSize":{"width":1,"width":1,"height":2})"), JsonErrorKind::repeated_key,
         "duplicate field `width`"},
        {wrap(R"("t0":1.5)"), JsonErrorKind::wrong_kind,
         "invalid type: floating point `1.5`, expected i64"},
        {wrap(R"("t0":-0)"), JsonErrorKind::wrong_kind,
         "invalid type: floating point `-0`, expected i64"},
        {wrap(R"("maxFps":60e0)"), JsonErrorKind::wrong_kind,
         "invalid type: floating point `60e0`, expected i64"},
        {wrap(R"("id":"5")"), JsonErrorKind::wrong_kind,
         "invalid type: string \"5\", expected i64"},
        {wrap(R"("id":9223372036854775808)"), JsonErrorKind::wrong_kind,
         "invalid value: integer `9223372036854775808`, expected i64"},
        {wrap(R"("confirm":1)"), JsonErrorKind::wrong_kind,
         "invalid type: integer `1`, expected a boolean"},
        {wrap(R"("show":"true")"), JsonErrorKind::wrong_kind,
         "invalid type: string \"true\", expected a boolean"},
        {wrap(R"("scale":"1")"), JsonErrorKind::wrong_kind,
         "invalid type: string \"1\", expected f64"},
        {wrap(R"("name":5)"), JsonErrorKind::wrong_kind,
         "invalid type: integer `5`, expected a string"},
        {wrap(R"("pixelSize":{"width":1920})"), JsonErrorKind::missing_field,
         "missing field `height`"},
        {wrap(R"("pixelSize":{"height":1080})"), JsonErrorKind::missing_field,
         "missing field `width`"},
        {wrap(R"("pixelSize":[1920])"), JsonErrorKind::wrong_length,
         "invalid length 1, expected struct PixelSize with 2 elements"},
        {wrap(R"("pixelSize":[1,2,3])"), JsonErrorKind::wrong_length,
         "invalid length 3, expected struct PixelSize with 2 elements"},
        {wrap(R"("pixelSize":"1920x1080")"), JsonErrorKind::wrong_kind,
         "invalid type: string \"1920x1080\", expected struct PixelSize"},
        {wrap(R"("capabilities":5)"), JsonErrorKind::wrong_kind,
         "invalid type: integer `5`, expected struct Capabilities"},
        {wrap(R"("capabilities":[1,2])"), JsonErrorKind::wrong_length,
         "invalid length 2, expected struct Capabilities with 1 element"},
        {wrap(R"("arrangement":[{"displayId":"a","x":0,"y":0,"w":1}])"),
         JsonErrorKind::missing_field, "missing field `h`"},
        {wrap(R"("arrangement":[null])"), JsonErrorKind::wrong_kind,
         "invalid type: null, expected struct ArrangementItem"},
        {wrap(R"("arrangement":["a"])"), JsonErrorKind::wrong_kind,
         "invalid type: string \"a\", expected struct ArrangementItem"},
        {wrap(R"("arrangement":[["a",0,0,1]])"), JsonErrorKind::wrong_length,
         "invalid length 4, expected struct ArrangementItem with 5 elements"},
        {wrap(R"("arrangement":{})"), JsonErrorKind::wrong_kind,
         "invalid type: map, expected a sequence"},
        {R"(["X",null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,)"
         R"(null,null,null,null,null,null,null])",
         JsonErrorKind::wrong_length,
         "invalid length 23, expected struct Control with 22 elements"},
        {R"("PING")", JsonErrorKind::wrong_kind,
         "invalid type: string \"PING\", expected struct Control"},
        {"null", JsonErrorKind::wrong_kind, "invalid type: null, expected struct Control"},
        {"42", JsonErrorKind::wrong_kind, "invalid type: integer `42`, expected struct Control"},
        {"", JsonErrorKind::syntax, "EOF while parsing a value"},
        {std::string("{\"type\":\"PING\"} \0", 17), JsonErrorKind::syntax, "trailing characters"},
        {R"({"type":"PING"}})", JsonErrorKind::syntax, "trailing characters"},
        {R"({"type":"PING"},{})", JsonErrorKind::syntax, "trailing characters"},
        {wrap("\"other\":\"\xC3\x28\""), JsonErrorKind::syntax, "invalid UTF-8 in string"},
        {wrap(R"("other":[1,})"), JsonErrorKind::syntax, "expected value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        auto control = parse_control(c.payload);
        ASSERT_FALSE(control.has_value());
        EXPECT_EQ(control.error().kind, c.kind);
        EXPECT_EQ(control.error().detail, c.detail);
    }
}

TEST(ControlTest, LayoutIsAGenericValue) {
    Control c = parse_ok(
        wrap(R"("layout":{"z":1,"a":{"k":1,"k":2},"n":-3,"f":5.0,"u":18446744073709551615})"));
    ASSERT_TRUE(c.layout);
    EXPECT_EQ(json::write_compact(*c.layout),
              R"({"a":{"k":2},"f":5.0,"n":-3,"u":18446744073709551615,"z":1})");
    EXPECT_TRUE(c.layout->at("n").is_number_integer());
    EXPECT_TRUE(c.layout->at("z").is_number_unsigned());
    EXPECT_TRUE(c.layout->at("f").is_number_float());
    EXPECT_EQ(json::write_compact(*parse_ok(wrap(R"("layout":[1,"x",false])")).layout),
              R"([1,"x",false])");
    EXPECT_EQ(json::write_compact(*parse_ok(wrap(R"("layout":"text")")).layout), R"("text")");
}

// The message's own object is level 1, so a layout may hold 126 further levels.
TEST(ControlTest, ReadLevelsAreLimitedSkippedOnesAreNot) {
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    EXPECT_TRUE(parse_control(wrap(R"("layout":)" + nested(126))).has_value());
    auto too_deep = parse_control(wrap(R"("layout":)" + nested(127)));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().kind, JsonErrorKind::nesting);
    EXPECT_EQ(too_deep.error().detail, "recursion limit exceeded");

    // In the array form the outer array is level 1 in the same way.
    EXPECT_TRUE(parse_control(R"(["X",null,null,null,null,null,null,null,null,null,null,null,null,)"
                              R"(null,null,null,null,null,)" +
                              nested(126) + "]")
                    .has_value());
    EXPECT_EQ(parse_control(R"(["X",null,null,null,null,null,null,null,null,null,null,null,null,)"
                            R"(null,null,null,null,null,)" +
                            nested(127) + "]")
                  .error()
                  .kind,
              JsonErrorKind::nesting);

    EXPECT_TRUE(parse_control(wrap(R"("unknown":)" + nested(1'000'000))).has_value());
}

TEST(ControlTest, PixelSizeJsonIsSortedAndSigned) {
    EXPECT_EQ(json::write_compact(pixel_size_to_json({1920, 1080})),
              R"({"height":1080,"width":1920})");
    EXPECT_EQ(json::write_compact(pixel_size_to_json({-1, -2})), R"({"height":-2,"width":-1})");
}

} // namespace
} // namespace nolt
