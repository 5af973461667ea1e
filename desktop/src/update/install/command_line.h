#pragma once
// Installer command lines as Windows programs receive them: one parameter text whose quoting
// the program's C runtime undoes. Building it is the updater's job; splitting it back is what
// the Linux launcher does, so the installer sees the arguments a Windows one would.

#include "check/updater_settings.h"
#include "install/installer_kind.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolt::update {

struct InstallerCommand {
    std::string program;
    std::string parameters; // joined with single blanks
};

// Windows quoting of one argument: in double quotes when empty or holding a blank, a tab or
// a '/'; a backslash run before a double quote (or before the closing quote) doubled; a double
// quote escaped with a backslash.
std::string quote_windows_argument(std::string_view argument);

// NSIS: the installer itself with "/P" (passive) or "/S" (quiet), "/UPDATE", and with relaunch
// "/R" (not in basic UI) "/ARGS" and the program's arguments after its path, quoted; then the
// configured installer arguments.
InstallerCommand nsis_command(const UpdaterSettings& settings, std::string_view installer_path);

// MSI: msiexec ("{systemroot}\System32\msiexec.exe", or "msiexec.exe" without SYSTEMROOT) with
// "/i" "\"path\"", the mode ("/passive", "/quiet", "/qb+"), "/promptrestart", the configured
// installer arguments, and with relaunch AUTOLAUNCHAPP=True LAUNCHAPPARGS="...".
InstallerCommand msi_command(const UpdaterSettings& settings, std::string_view installer_path,
                             const std::optional<std::string>& systemroot);

// Splits a parameter text by the rules of the Microsoft C runtime: blanks and tabs separate
// arguments outside quotes; 2n backslashes before a quote give n and toggle quoting, 2n+1 give
// n and a literal quote; "" inside quotes is a literal quote; other backslashes are literal.
std::vector<std::string> split_windows_parameters(std::string_view parameters);

} // namespace nolt::update
