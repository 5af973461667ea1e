/*
 * Checks the encoding side of the driver protocol without any device: control codes built from
 * function numbers, the monitor guid derived from a display id, and its byte order. It also covers
 * the 56-byte add request with its two fixed-width text fields, decoding of the add, watchdog and
 * version replies, and which protocol versions are accepted. Last comes the ping interval derived
 * from the watchdog period.
 */
#include "display/virtual_displays/vdd_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nolt::vdd {
namespace {

// Builds a stored display with only the fields add_request reads here.
StoredDisplay display(std::string id, std::int64_t width, std::int64_t height, std::int64_t fps,
                      std::uint32_t serial) {
    StoredDisplay d;
    d.display_id = std::move(id);
    d.width = width;
    d.height = height;
    d.fps = fps;
    d.serial = serial;
    return d;
}

// Reads text from offset up to the first zero byte. AddRequestLayout checks that each field ends
// in one, at 41 and 55.
std::string field_text(const std::vector<std::uint8_t>& request, std::size_t offset) {
    return std::string(reinterpret_cast<const char*>(request.data() + offset));
}

TEST(VddProtocol, ControlCodesFollowFromTheFunctionNumbers) {
    EXPECT_EQ(add_code, control_code(0x800));
    EXPECT_EQ(remove_code, control_code(0x801));
    EXPECT_EQ(watchdog_code, control_code(0x803));
    EXPECT_EQ(ping_code, control_code(0x888));
    EXPECT_EQ(version_code, control_code(0x8FF));
}

TEST(VddProtocol, MonitorGuidIsTheDigestOfTheDisplayId) {
    // SHA-256("nolt-virtual-display" "vd-11111111"), first 16 bytes, computed with Python.
    const GuidParts guid = monitor_guid("vd-11111111");
    EXPECT_EQ(guid.data1, 0xc160cf03u);
    EXPECT_EQ(guid.data2, 0xc68du);
    EXPECT_EQ(guid.data3, 0xda49u);
    EXPECT_EQ(guid.data4,
              (std::array<std::uint8_t, 8>{0xff, 0xaf, 0x27, 0x88, 0xe3, 0x6f, 0xbb, 0xa0}));
    // guid_bytes writes data1, data2 and data3 little-endian and data4 unchanged; for example,
    // data1 0xc160cf03 becomes 03 cf 60 c1.
    const GuidBytes expected{0x03, 0xcf, 0x60, 0xc1, 0x8d, 0xc6, 0x49, 0xda,
                             0xff, 0xaf, 0x27, 0x88, 0xe3, 0x6f, 0xbb, 0xa0};
    EXPECT_EQ(guid_bytes(guid), expected);
    // The guid is deterministic for one id, and a one-character change in the id gives another
    // guid.
    EXPECT_EQ(monitor_guid("vd-11111111"), guid);
    EXPECT_NE(monitor_guid("vd-11111112"), guid);
}

TEST(VddProtocol, AddRequestLayout) {
    const auto request = add_request(display("vd-11111111", 2560, 1440, 90, 7));
    ASSERT_EQ(request.size(), 56u);
    // Each field is 32-bit little-endian: width 2560 = 0x0A00 gives 00 0a, height 1440 = 0x05A0
    // gives a0 05, then 90.
    const std::vector<std::uint8_t> numbers{0x00, 0x0a, 0, 0, 0xa0, 0x05, 0, 0, 90, 0, 0, 0};
    EXPECT_TRUE(std::equal(numbers.begin(), numbers.end(), request.begin()));
    EXPECT_TRUE(std::equal(request.begin() + 12, request.begin() + 28,
                           guid_bytes(monitor_guid("vd-11111111")).begin()));
    // The name field covers 28..41 and the serial field 42..55, 14 bytes each with a zero last
    // byte. The serial is padded to six digits: 7 becomes NOLT000007.
    EXPECT_EQ(field_text(request, 28), "XR Display 7");
    EXPECT_EQ(field_text(request, 42), "NOLT000007");
    EXPECT_EQ(request[41], 0);
    EXPECT_EQ(request[55], 0);
}

TEST(VddProtocol, TextFieldsKeepThirteenAsciiCharacters) {
    struct Case {
        std::uint32_t serial;
        std::string name;
        std::string serial_number;
    };
    // Each field holds 13 characters. "XR Display 123" has 14, so it is cut to "XR Display 12".
    // "NOLT4294967295" loses its last digit. 1234567 already has more than six digits, so it gets
    // no padding.
    const Case cases[] = {
        {7, "XR Display 7", "NOLT000007"},
        {123, "XR Display 12", "NOLT000123"}, // the 14th character does not fit
        {1234567, "XR Display 12", "NOLT1234567"},
        {4294967295u, "XR Display 42", "NOLT429496729"},
    };
    for (const auto& c : cases) {
        const auto request = add_request(display("vd-x", 1920, 1080, 60, c.serial));
        EXPECT_EQ(field_text(request, 28), c.name) << c.serial;
        EXPECT_EQ(field_text(request, 42), c.serial_number) << c.serial;
    }
    // Only ASCII bytes are kept: the two non-ASCII bytes between a and z are dropped.
    const auto field = text_field("a\xc3\xa9z");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(field.data())), "az");
}

TEST(VddProtocol, RepliesAndVersionRule) {
    const std::vector<std::uint8_t> add{0x04, 0x03, 0x02, 0x01, 0xff, 0xff, 0xff, 0xff, 9, 1, 0, 0};
    // 04 03 02 01 reads as 0x01020304, ff ff ff ff as -1, and 09 01 00 00 as 0x109.
    EXPECT_EQ(parse_add_reply(add), (MonitorTarget{0x01020304u, -1, 0x109u}));
    // Eleven bytes is one short of the 12-byte reply, so no value comes back.
    EXPECT_FALSE(parse_add_reply(std::span(add).first(11)));
    // Only the first four bytes are read; the trailing 9s are ignored.
    EXPECT_EQ(parse_watchdog_period(std::vector<std::uint8_t>{5, 0, 0, 0, 9, 9, 9, 9}), 5u);

    struct Case {
        ProtocolVersion version;
        bool accepted;
    };
    // Major 0 with minor at least 2 is accepted. 0.1.9 and 0.0.0 fall below that, and 1.0.0 has
    // another major.
    const Case cases[] = {{{0, 2, 0}, true},  {{0, 5, 1}, true},  {{0, 1, 9}, false},
                          {{1, 0, 0}, false}, {{0, 0, 0}, false}, {{0, 255, 0}, true}};
    for (const auto& c : cases)
        EXPECT_EQ(version_accepted(c.version), c.accepted)
            << int(c.version.major) << "." << int(c.version.minor);
    auto version = parse_version(std::vector<std::uint8_t>{0, 2, 3, 0});
    ASSERT_TRUE(version);
    EXPECT_EQ(version->patch, 3);
}

TEST(VddProtocol, PingIntervalIsAThirdOfTheWatchdogUpToOneSecond) {
    // The interval is a third of the period in milliseconds, truncated and capped at 1000: 2 gives
    // 666, 3 reaches the cap. 0 gives 333, the same as 1.
    const std::pair<std::uint32_t, int> cases[] = {{0, 333},  {1, 333},   {2, 666},
                                                   {3, 1000}, {10, 1000}, {4294967295u, 1000}};
    for (const auto& [watchdog, interval] : cases)
        EXPECT_EQ(ping_interval(watchdog).count(), interval) << watchdog;
}

} // namespace
} // namespace nolt::vdd
