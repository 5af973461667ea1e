/*
 * Parses RFC 3339 date-times with a single forward cursor and formats them back in a fixed display
 * form. DateParser::parse reads each field in order, and each helper advances pos_ and fails with
 * a message naming the field. It then rejects trailing text and only afterwards runs check_ranges,
 * so syntax faults are reported before range faults and the leap-second rule can see the offset.
 * format_release_date is independent of the parser and prints whatever DateTime it is given.
 */
#include "manifest/rfc3339.h"

#include <cstdio>

namespace nolt::update {

namespace {

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap_year(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Requires a month in 1..12; check_ranges tests the month first, so the array index stays in
// range.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap_year(year))
        return 29;
    return days[month - 1];
}

class DateParser {
  public:
    explicit DateParser(std::string_view text) : text_(text) {}

    std::expected<DateTime, std::string> parse() {
        DateTime date;
        if (auto r = digits(4, "year", date.year); !r)
            return std::unexpected(r.error());
        if (auto r = literal('-', "-"); !r)
            return std::unexpected(r.error());
        if (auto r = digits(2, "month", date.month); !r)
            return std::unexpected(r.error());
        if (auto r = literal('-', "-"); !r)
            return std::unexpected(r.error());
        if (auto r = digits(2, "day", date.day); !r)
            return std::unexpected(r.error());
        if (auto r = separator(); !r)
            return std::unexpected(r.error());
        if (auto r = digits(2, "hour", date.hour); !r)
            return std::unexpected(r.error());
        if (auto r = literal(':', ":"); !r)
            return std::unexpected(r.error());
        if (auto r = digits(2, "minute", date.minute); !r)
            return std::unexpected(r.error());
        if (auto r = literal(':', ":"); !r)
            return std::unexpected(r.error());
        if (auto r = digits(2, "second", date.second); !r)
            return std::unexpected(r.error());
        if (auto r = fraction(date.nanosecond); !r)
            return std::unexpected(r.error());
        if (auto r = offset(date.offset_minutes); !r)
            return std::unexpected(r.error());
        // Anything after the offset, even a space, fails here.
        if (pos_ != text_.size())
            return std::unexpected("unexpected trailing characters");
        // Ranges are checked only after the whole text is read, because a leap second depends on
        // the offset.
        if (auto r = check_ranges(date); !r)
            return std::unexpected(r.error());
        return date;
    }

  private:
    // Reads exactly count digits with no sign and no fewer, so four digits give a year of 0..9999
    // and "1-02" fails as a year.
    std::expected<void, std::string> digits(std::size_t count, std::string_view what, int& out) {
        out = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (pos_ >= text_.size())
                return std::unexpected("unexpected end of input while parsing the " +
                                       std::string(what));
            const char c = text_[pos_];
            if (c < '0' || c > '9')
                return std::unexpected("invalid " + std::string(what) + ": expected a digit");
            out = out * 10 + (c - '0');
            ++pos_;
        }
        return {};
    }

    std::expected<void, std::string> literal(char c, std::string_view shown) {
        if (pos_ >= text_.size())
            return std::unexpected("unexpected end of input, expected `" + std::string(shown) +
                                   "`");
        if (text_[pos_] != c)
            return std::unexpected("expected `" + std::string(shown) + "` at position " +
                                   std::to_string(pos_));
        ++pos_;
        return {};
    }

    // Only 'T' or 't' is accepted; a space between the date and the time fails.
    std::expected<void, std::string> separator() {
        if (pos_ < text_.size() && (text_[pos_] == 'T' || text_[pos_] == 't')) {
            ++pos_;
            return {};
        }
        return std::unexpected("expected `T` between the date and the time");
    }

    // Optional: with no '.' the fraction is zero. All digits are consumed but only the first nine
    // count, then the value is scaled to nanoseconds. ".5" gives 5, multiplied by 10 eight times
    // to 500000000, and ".1234567891" gives 123456789.
    std::expected<void, std::string> fraction(std::uint32_t& nanosecond) {
        nanosecond = 0;
        if (pos_ >= text_.size() || text_[pos_] != '.')
            return {};
        ++pos_;
        std::size_t count = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            if (count < 9)
                nanosecond = nanosecond * 10 + static_cast<std::uint32_t>(text_[pos_] - '0');
            ++count;
            ++pos_;
        }
        if (count == 0)
            return std::unexpected("invalid second fraction: expected a digit");
        for (std::size_t i = count; i < 9; ++i)
            nanosecond *= 10;
        return {};
    }

    // Offset hour and minute are range-checked here, not in check_ranges; "-05:30" gives -330
    // minutes.
    std::expected<void, std::string> offset(int& minutes) {
        if (pos_ >= text_.size())
            return std::unexpected("unexpected end of input, expected the offset");
        const char c = text_[pos_];
        if (c == 'Z' || c == 'z') {
            ++pos_;
            minutes = 0;
            return {};
        }
        if (c != '+' && c != '-')
            return std::unexpected("invalid offset: expected `Z`, `+` or `-`");
        ++pos_;
        int hours = 0;
        int mins = 0;
        if (auto r = digits(2, "offset hour", hours); !r)
            return r;
        if (auto r = literal(':', ":"); !r)
            return r;
        if (auto r = digits(2, "offset minute", mins); !r)
            return r;
        if (hours > 23)
            return std::unexpected("invalid offset hour");
        if (mins > 59)
            return std::unexpected("invalid offset minute");
        minutes = (hours * 60 + mins) * (c == '-' ? -1 : 1);
        return {};
    }

    static std::expected<void, std::string> check_ranges(DateTime& date) {
        if (date.month < 1 || date.month > 12)
            return std::unexpected("invalid month");
        if (date.day < 1 || date.day > days_in_month(date.year, date.month))
            return std::unexpected("invalid day");
        if (date.hour > 23)
            return std::unexpected("invalid hour");
        if (date.minute > 59)
            return std::unexpected("invalid minute");
        // For example, "08:59:60+09:00" gives 8*60+59-540 = -1, which wraps modulo 1440 to 1439,
        // i.e. 23:59, so it is accepted.
        if (date.second == 60) {
            // Leap seconds exist only as the last second of a UTC day.
            const int utc_minutes = date.hour * 60 + date.minute - date.offset_minutes;
            const int minute_of_day = ((utc_minutes % 1440) + 1440) % 1440;
            if (minute_of_day != 23 * 60 + 59)
                return std::unexpected("invalid second: a leap second must be at 23:59:60 UTC");
            // The leap second is stored as 59.999999999, replacing any written fraction, so second
            // stays within 0..59.
            date.second = 59;
            date.nanosecond = 999'999'999;
            return {};
        }
        if (date.second > 59)
            return std::unexpected("invalid second");
        return {};
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

std::expected<DateTime, std::string> parse_rfc3339(std::string_view text) {
    return DateParser(text).parse();
}

// The fraction is always nine zero-padded digits with trailing zeros stripped to at least one, so
// 500000000 prints "5" and 0 prints "0". The offset prints as a sign and an absolute value, with
// -330 giving "-05:30:00"; the hour has no leading zero.
std::string format_release_date(const DateTime& date) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, "%09u", static_cast<unsigned>(date.nanosecond));
    std::string fraction_text(fraction);
    while (fraction_text.size() > 1 && fraction_text.back() == '0')
        fraction_text.pop_back();

    const int offset = date.offset_minutes < 0 ? -date.offset_minutes : date.offset_minutes;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:00", date.year,
                  date.month, date.day, date.hour, date.minute, date.second, fraction_text.c_str(),
                  date.offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

} // namespace nolt::update
