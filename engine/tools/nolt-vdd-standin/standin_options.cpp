/*
 * Turns the argument list into StandinOptions. Flags set booleans in the driver settings. Value
 * options take the next argument, which the number and version helpers parse strictly. Parsing
 * stops at the first bad or unknown argument and returns its message.
 */
#include "standin_options.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

namespace nolt::standin {

const char* const usage_text =
    "usage: nolt-vdd-standin [options]\n"
    "Stands in for the SudoVDA virtual display driver: answers its control requests on a\n"
    "socket in the user's runtime folder and shows the virtual monitors as RandR monitors of\n"
    "the X display named by DISPLAY.\n"
    "  --watchdog SECONDS        watchdog period (default 3; 0: none)\n"
    "  --attach-delay-ms N       a monitor appears N ms after it is added (default 200)\n"
    "  --protocol M.m.p          protocol version to report (default 0.2.0)\n"
    "  --fail-pings-after N      on each connection, pings after the N-th fail\n"
    "  --fail-add                every add request fails\n"
    "  --fail-remove             every remove request fails\n"
    "  --fail-watchdog-query     the watchdog period request fails\n"
    "  --never-attach            added monitors never appear\n";

namespace {

// The whole text must be a number that fits Number. "12a" fails because end stops at 'a', "300"
// fails for a byte with result_out_of_range, and "-1" or "+5" fail for an unsigned type.
template <typename Number> std::optional<Number> number(std::string_view text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<fake::VddVersion> version(std::string_view text) {
    fake::VddVersion parsed;
    // Each part is a byte, so it can only be 0 to 255.
    std::uint8_t* parts[] = {&parsed.major, &parsed.minor, &parsed.patch};
    for (int i = 0; i < 3; ++i) {
        const auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos))
            return std::nullopt;
        auto value = number<std::uint8_t>(text.substr(0, dot));
        if (!value)
            return std::nullopt;
        *parts[i] = *value;
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
    return parsed;
}

} // namespace

std::expected<StandinOptions, std::string> parse_options(const std::vector<std::string>& args) {
    StandinOptions options;
    // This is set before the loop so that --attach-delay-ms overrides it.
    options.driver.attach_delay = std::chrono::milliseconds(200);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The lambda advances i past the value it returns, so the loop does not read that value
        // again as an option. When no argument is left, it returns nullopt and the option reports
        // its error.
        auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return std::string_view(args[++i]);
        };
        // --help does not stop parsing, so a bad argument after it still returns an error.
        if (arg == "--help") {
            options.help = true;
        } else if (arg == "--fail-add") {
            options.driver.fail_add = true;
        } else if (arg == "--fail-remove") {
            options.driver.fail_remove = true;
        } else if (arg == "--fail-watchdog-query") {
            options.driver.fail_watchdog_query = true;
        } else if (arg == "--never-attach") {
            options.driver.never_attach = true;
        } else if (arg == "--watchdog" || arg == "--attach-delay-ms" ||
                   arg == "--fail-pings-after") {
            auto text = value();
            auto parsed = text ? number<std::uint32_t>(*text) : std::nullopt;
            if (!parsed)
                return std::unexpected(fmt::format("{} needs a whole number", arg));
            // If an option is repeated, the last value wins.
            if (arg == "--watchdog")
                options.driver.watchdog_seconds = *parsed;
            else if (arg == "--attach-delay-ms")
                options.driver.attach_delay = std::chrono::milliseconds(*parsed);
            else
                options.driver.fail_pings_after = *parsed;
        } else if (arg == "--protocol") {
            auto text = value();
            auto parsed = text ? version(*text) : std::nullopt;
            if (!parsed)
                return std::unexpected("--protocol needs a version such as 0.2.0");
            options.driver.version = *parsed;
        } else {
            // Any argument that is not an option, including a plain word, is rejected here.
            return std::unexpected(fmt::format("unknown option {}", arg));
        }
    }
    return options;
}

} // namespace nolt::standin
