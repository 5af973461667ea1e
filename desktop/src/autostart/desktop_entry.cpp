/*
 * Builds the text of an XDG desktop entry that starts a program at login. Each Exec argument goes
 * through exec_argument in three fixed steps: double-quoting with '"', '`', '$' and '\'
 * backslash-escaped, then the entry format's string escapes, then '%' doubled. The order matters
 * because the backslashes added by quoting are themselves doubled by the string escapes.
 */
#include "autostart/desktop_entry.h"

namespace noltbox {

namespace {

// An empty argument must be quoted, otherwise it would vanish from the Exec line and shift the
// following arguments.
bool needs_quotes(std::string_view argument) {
    if (argument.empty())
        return true;
    for (char c : argument)
        if (std::string_view(" \t\n\"'\\><~|&;$*?#()`=%").find(c) != std::string_view::npos)
            return true;
    return false;
}

// The entry format's string escapes, applied after quoting.
std::string escape_string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::string exec_argument(std::string_view argument) {
    std::string quoted;
    // Worked example: x\y needs quotes, so quoting gives "x\\y", and escape_string_value then
    // doubles both backslashes to "x\\\\y".
    if (needs_quotes(argument)) {
        quoted += '"';
        for (char c : argument) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    } else {
        quoted = std::string(argument);
    }
    std::string out;
    // Doubling '%' comes last so that it is not undone by the earlier steps. For example, 50% is
    // quoted to "50%" and then written as "50%%".
    for (char c : escape_string_value(quoted)) {
        if (c == '%')
            out += '%';
        out += c;
    }
    return out;
}

std::string autostart_entry_text(std::string_view name, const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments) {
    // The program path is always the first word of Exec and is quoted by the same rules as the
    // arguments that follow it.
    std::string exec = exec_argument(program.string());
    for (const auto& argument : arguments)
        exec += ' ' + exec_argument(argument);
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + escape_string_value(name) + "\n";
    text += "Comment=" + escape_string_value(name) + " startup script\n";
    text += "Exec=" + exec + "\n";
    text += "StartupNotify=false\nTerminal=false\n";
    return text;
}

} // namespace noltbox
