/*
 * Parses, prints and orders semantic versions. A VersionParser walks the text once with a cursor:
 * three dot-separated numbers, then an optional '-' pre-release list and an optional '+' build
 * list. The first problem stops parsing, and its message names what was parsed last. Ordering
 * compares the three numbers, then the pre-release lists, then the build lists; compare_lists
 * applies compare_identifier element by element.
 */
#include "version/semver.h"

#include <algorithm>
#include <charconv>

namespace nolt::update {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Only ASCII letters, digits and '-' may form an identifier; '.' separates identifiers and is
// consumed by the caller.
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty text is not numeric, so an empty identifier never takes the numeric branch of a
// comparison.
bool is_numeric(std::string_view identifier) {
    return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), is_digit);
}

// Control and non-ASCII bytes appear by their decimal value so that error texts stay printable;
// for example, a tab is reported as "byte 9".
std::string describe(char c) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
        return "byte " + std::to_string(static_cast<unsigned char>(c));
    return std::string("character `") + c + "`";
}

// Holds the text only as a view, so the caller's text must outlive the parser; pos_ is never
// reset, so each object parses once.
class VersionParser {
  public:
    explicit VersionParser(std::string_view text) : text_(text) {}

    // Each step returns its error unchanged at the first failure; after_ follows the last part
    // that parsed, for the "after …" wording of the next error.
    std::expected<Version, std::string> parse() {
        Version version;
        if (auto n = number("major"); !n)
            return std::unexpected(n.error());
        else
            version.major = *n;
        if (auto dot = expect_dot("minor"); !dot)
            return std::unexpected(dot.error());
        if (auto n = number("minor"); !n)
            return std::unexpected(n.error());
        else
            version.minor = *n;
        if (auto dot = expect_dot("patch"); !dot)
            return std::unexpected(dot.error());
        if (auto n = number("patch"); !n)
            return std::unexpected(n.error());
        else
            version.patch = *n;
        // A pre-release list is read only when '-' directly follows the patch number; for example,
        // "1.2.3-rc.1" gives pre {"rc", "1"}.
        if (peek() == '-') {
            ++pos_;
            auto pre = identifiers("pre-release", true);
            if (!pre)
                return std::unexpected(pre.error());
            version.pre = std::move(*pre);
        }
        // Build metadata may follow the patch number or the pre-release list; numeric_rules is
        // false here, so "1.0.0+007" is accepted.
        if (peek() == '+') {
            ++pos_;
            auto build = identifiers("build metadata", false);
            if (!build)
                return std::unexpected(build.error());
            version.build = std::move(*build);
        }
        // Anything left over is an error named after the last part parsed; for example, "1.2.3 x"
        // gives "unexpected character ` ` after patch version number".
        if (pos_ < text_.size())
            return std::unexpected("unexpected " + describe(text_[pos_]) + " after " + after_);
        return version;
    }

  private:
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool at_end() const { return pos_ >= text_.size(); }

    std::expected<std::uint64_t, std::string> number(std::string_view what) {
        const std::string where = std::string(what) + " version number";
        if (at_end())
            return std::unexpected("unexpected end of input while parsing " + where);
        const std::size_t start = pos_;
        while (!at_end() && is_digit(text_[pos_]))
            ++pos_;
        // No digit at the cursor, and at_end was already ruled out, so text_[pos_] is a real
        // character to report.
        if (pos_ == start)
            return std::unexpected("unexpected " + describe(text_[pos_]) + " while parsing " +
                                   where);
        const std::string_view digits = text_.substr(start, pos_ - start);
        // A lone "0" is valid, while "01" or "00" is refused.
        if (digits.size() > 1 && digits[0] == '0')
            return std::unexpected("invalid leading zero in " + where);
        std::uint64_t value = 0;
        // digits holds only decimal digits, so from_chars can fail here only by overflow; for
        // example, 18446744073709551616 (2^64) is rejected.
        auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (result.ec != std::errc{})
            return std::unexpected("value of " + where + " exceeds u64::MAX");
        // Recorded only on success, so a later "after" error names the last number that parsed.
        after_ = where;
        return value;
    }

    std::expected<void, std::string> expect_dot(std::string_view next) {
        // The message names the number that should follow; for example, the text "1" gives
        // "unexpected end of input while parsing minor version number".
        if (at_end())
            return std::unexpected("unexpected end of input while parsing " + std::string(next) +
                                   " version number");
        if (text_[pos_] != '.')
            return std::unexpected("unexpected " + describe(text_[pos_]) + " after " + after_);
        ++pos_;
        return {};
    }

    // Reads identifiers separated by single dots until the next character is not a dot. A trailing
    // dot ("1.0.0-a.") is reported as an empty segment, while a doubled dot ("1.0.0-a..b") is
    // reported by the character found.
    std::expected<std::vector<std::string>, std::string> identifiers(std::string_view what,
                                                                     bool numeric_rules) {
        std::vector<std::string> list;
        for (;;) {
            const std::size_t start = pos_;
            while (!at_end() && is_identifier_char(text_[pos_]))
                ++pos_;
            const std::string_view identifier = text_.substr(start, pos_ - start);
            if (identifier.empty()) {
                if (at_end())
                    return std::unexpected("empty identifier segment in " + std::string(what));
                return std::unexpected("unexpected " + describe(text_[pos_]) + " in " +
                                       std::string(what));
            }
            // Leading zeros are refused only in all-digit pre-release identifiers: "01" fails,
            // while "0" and "0a" pass.
            if (numeric_rules && is_numeric(identifier) && identifier.size() > 1 &&
                identifier[0] == '0')
                return std::unexpected("invalid leading zero in " + std::string(what) +
                                       " identifier");
            list.emplace_back(identifier);
            after_ = std::string(what);
            if (peek() != '.')
                return list;
            ++pos_;
        }
    }

    // A view into the caller's text, which must stay alive until parse returns.
    std::string_view text_;
    std::size_t pos_ = 0;
    // Text of the last part parsed, such as "minor version number" or "pre-release", used in
    // "after …" errors.
    std::string after_;
};

// Numeric identifiers by value (they can exceed 64 bits: compare by length, then digits),
// numeric below alphanumeric, alphanumeric in ASCII order.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_numeric = is_numeric(a);
    const bool b_numeric = is_numeric(b);
    if (a_numeric && b_numeric) {
        // Leading zeros are trimmed, so the build identifiers "007" and "7" compare equal; an
        // all-zero identifier trims to empty and ranks lowest.
        auto trim = [](std::string_view s) {
            const auto first = s.find_first_not_of('0');
            return first == std::string_view::npos ? std::string_view{} : s.substr(first);
        };
        const std::string_view ta = trim(a);
        const std::string_view tb = trim(b);
        // A longer trimmed number is the larger one, so "100" beats "99" without converting either
        // to an integer.
        if (ta.size() != tb.size())
            return ta.size() <=> tb.size();
        // At equal length, digit-by-digit comparison gives numeric order.
        return ta.compare(tb) <=> 0;
    }
    if (a_numeric != b_numeric)
        return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    // Plain byte comparison, so "Z" sorts before "a".
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (auto order = compare_identifier(a[i], b[i]); order != 0)
            return order;
    }
    // When one list is a prefix of the other, the longer one is greater: "alpha" < "alpha.1", and
    // an empty build list is below any non-empty one.
    return a.size() <=> b.size();
}

} // namespace

// Rebuilds the text from the parts; identifiers keep their parsed spelling, so "1.0.0+007" prints
// unchanged.
std::string Version::text() const {
    std::string out =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    auto append = [&out](char lead, const std::vector<std::string>& list) {
        if (list.empty())
            return;
        out += lead;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0)
                out += '.';
            out += list[i];
        }
    };
    append('-', pre);
    append('+', build);
    return out;
}

std::expected<Version, std::string> parse_version(std::string_view text) {
    // Empty input gets its own message before any parser is built.
    if (text.empty())
        return std::unexpected("empty string, expected a semver version");
    return VersionParser(text).parse();
}

std::string_view strip_leading_v(std::string_view text) {
    const auto first = text.find_first_not_of('v');
    // An empty text, or one made only of 'v's, gives an empty view, which parse_version then
    // rejects as empty.
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

// Two versions equal in numbers and pre-release are ordered by their build lists, so 1.0.0 <
// 1.0.0+1 < 1.0.0+2.
std::strong_ordering compare_versions(const Version& a, const Version& b) {
    if (auto order = a.major <=> b.major; order != 0)
        return order;
    if (auto order = a.minor <=> b.minor; order != 0)
        return order;
    if (auto order = a.patch <=> b.patch; order != 0)
        return order;
    // A release has higher precedence than any of its pre-releases.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // Here both versions have a pre-release or neither has one; two empty lists compare equal, and
    // the build lists decide.
    if (auto order = compare_lists(a.pre, b.pre); order != 0)
        return order;
    return compare_lists(a.build, b.build);
}

} // namespace nolt::update
