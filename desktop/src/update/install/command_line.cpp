/*
 * Builds Windows installer command lines and parses them back. quote_windows_argument escapes one
 * argument. nsis_command and msi_command gather their flags in a vector and join it with single
 * blanks, and msi_property_argument adds the doubled-quote layer needed inside an MSI property.
 * split_windows_parameters undoes the quoting by the runtime rules, so its output can be compared
 * with what the builders were given.
 */
#include "install/command_line.h"

namespace nolt::update {

namespace {

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty())
            out += ' ';
        out += part;
    }
    return out;
}

// An argument inside an MSI property value, where a double quote is written twice.
std::string msi_property_argument(std::string_view argument) {
    std::string out;
    // The argument is quoted first and then every double quote is doubled, including the enclosing
    // ones: "a b" becomes ""a b"".
    for (const char c : quote_windows_argument(argument)) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out;
}

} // namespace

std::string quote_windows_argument(std::string_view argument) {
    const bool quote = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (quote)
        out += '"';
    std::size_t backslashes = 0;
    // Backslashes are copied as they come and only counted; a quote that follows them then gets
    // that many extra backslashes plus one, so a\"b becomes a\\\"b (2n+1 backslashes before the
    // escaped quote).
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else {
            if (c == '"')
                out.append(backslashes + 1, '\\');
            // The count restarts at any other character, because backslashes not followed by a
            // quote stay literal.
            backslashes = 0;
        }
        out += c;
    }
    if (quote) {
        out.append(backslashes, '\\');
        out += '"';
    }
    return out;
}

InstallerCommand nsis_command(const UpdaterSettings& settings, std::string_view installer_path) {
    std::vector<std::string> parts;
    if (settings.install_mode == InstallMode::passive)
        parts.emplace_back("/P");
    else if (settings.install_mode == InstallMode::quiet)
        parts.emplace_back("/S");
    parts.emplace_back("/UPDATE");
    if (settings.relaunch) {
        // In basic UI mode "/R" is left out, but "/ARGS" and the arguments still follow.
        if (settings.install_mode != InstallMode::basic_ui)
            parts.emplace_back("/R");
        parts.emplace_back("/ARGS");
        // Index 0 is skipped because it holds the program's own path; only the later arguments are
        // handed back.
        for (std::size_t i = 1; i < settings.program_arguments.size(); ++i)
            parts.push_back(quote_windows_argument(settings.program_arguments[i]));
    }
    for (const auto& argument : settings.installer_arguments)
        parts.push_back(argument);
    return {std::string(installer_path), join(parts)};
}

InstallerCommand msi_command(const UpdaterSettings& settings, std::string_view installer_path,
                             const std::optional<std::string>& systemroot) {
    const std::string program =
        systemroot ? *systemroot + "\\System32\\msiexec.exe" : std::string("msiexec.exe");
    // The installer path is always wrapped in quotes and is not escaped further.
    std::vector<std::string> parts{"/i", "\"" + std::string(installer_path) + "\""};
    switch (settings.install_mode) {
    case InstallMode::passive:
        parts.emplace_back("/passive");
        break;
    case InstallMode::quiet:
        parts.emplace_back("/quiet");
        break;
    case InstallMode::basic_ui:
        parts.emplace_back("/qb+");
        break;
    }
    parts.emplace_back("/promptrestart");
    // Unlike the NSIS line, the configured installer arguments come before the relaunch properties
    // here.
    for (const auto& argument : settings.installer_arguments)
        parts.push_back(argument);
    if (settings.relaunch) {
        parts.emplace_back("AUTOLAUNCHAPP=True");
        std::vector<std::string> arguments;
        for (std::size_t i = 1; i < settings.program_arguments.size(); ++i)
            arguments.push_back(msi_property_argument(settings.program_arguments[i]));
        // All relaunch arguments share one pair of quotes as a single property value; with no
        // arguments after the path this gives LAUNCHAPPARGS="".
        parts.push_back("LAUNCHAPPARGS=\"" + join(arguments) + "\"");
    }
    return {program, join(parts)};
}

std::vector<std::string> split_windows_parameters(std::string_view text) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    for (;;) {
        // Leading blanks and tabs are skipped, so an empty or all-blank text returns an empty
        // vector.
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= text.size())
            return arguments;
        std::string argument;
        bool quoted = false;
        while (i < text.size()) {
            const char c = text[i];
            if (!quoted && (c == ' ' || c == '\t'))
                break;
            if (c == '\\') {
                std::size_t run = 0;
                while (i < text.size() && text[i] == '\\') {
                    ++run;
                    ++i;
                }
                // For a run of n backslashes before a quote, half of the run is kept; an odd run
                // also takes the quote as a literal. With \\\" this gives one backslash and a
                // quote, and quoting does not toggle.
                if (i < text.size() && text[i] == '"') {
                    argument.append(run / 2, '\\');
                    if (run % 2 == 1) {
                        argument += '"';
                        ++i;
                    }
                } else {
                    // Backslashes not followed by a quote are kept as they are, so C:\dir\x stays
                    // unchanged.
                    argument.append(run, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Inside quotes, "" gives a literal quote and quoting stays on.
                if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                    argument += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            argument += c;
            ++i;
        }
        // An argument is pushed even when it is empty, so a lone "" yields one empty string.
        arguments.push_back(std::move(argument));
    }
}

} // namespace nolt::update
