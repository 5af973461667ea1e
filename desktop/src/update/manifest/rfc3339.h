#pragma once
// RFC 3339 date-times as release manifests carry them ("2024-01-15T12:00:00Z",
// "2024-01-15T21:00:00.5+09:00"), kept with the offset they were written with.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace nolt::update {

struct DateTime {
    int year = 0; // 0..9999
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::uint32_t nanosecond = 0; // fraction of the second, truncated to nanoseconds
    int offset_minutes = 0;       // offset from UTC, east positive

    bool operator==(const DateTime&) const = default;
};

// Parses "YYYY-MM-DD" 'T' "hh:mm:ss" [ "." digits ] ( 'Z' | ("+"/"-") "hh:mm" ); 't' and 'z'
// count like their capitals. Days are checked against the month (leap years included); a leap
// second (":60") is accepted only at 23:59 UTC and kept as the last nanosecond of that
// minute. The error names the first fault ("invalid month").
std::expected<DateTime, std::string> parse_rfc3339(std::string_view text);

// "2024-01-15 12:00:00.0 +00:00:00": date, blank, hour without leading zero, minutes, seconds,
// the fraction without trailing zeros (at least one digit), blank, offset as +hh:mm:ss.
std::string format_release_date(const DateTime& date);

} // namespace nolt::update
