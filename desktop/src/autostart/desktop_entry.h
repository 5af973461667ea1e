#pragma once
// XDG desktop entries for launch at login: the entry text and the quoting of its Exec line.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace noltbox {

// One argument of an Exec line: quoted when it holds reserved characters, with '"', '`', '$'
// and '\' escaped, then the string escapes of the entry format applied ('\' doubled, line
// breaks as "\n"), and '%' written as "%%".
std::string exec_argument(std::string_view argument);

std::string autostart_entry_text(std::string_view name, const std::filesystem::path& program,
                                 const std::vector<std::string>& arguments);

} // namespace noltbox
