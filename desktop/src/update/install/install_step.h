#pragma once
// Handing a verified download to its installer: tell its kind, give it its installer name (or
// unpack the archive), build the installer's command line and start it.

#include "check/update_check.h"
#include "install/download.h"
#include "platform/archive_extractor.h"
#include "platform/installer_launcher.h"

#include <expected>
#include <optional>
#include <string>

namespace nolt::update {

struct InstallPlatform {
    ArchiveExtractor& extractor;
    InstallerLauncher& launcher;
    std::optional<std::string> systemroot; // SYSTEMROOT, where msiexec lives
};

inline constexpr std::string_view no_installer_in_archive_text =
    "binary for the current target not found in the archive";

// Verifies the download once more, then starts its installer from the file that was verified
// (or from the file unpacked from it), never by looking its name up again. Success means the
// installer has started (and the folder is kept for it); the caller then ends the program.
std::expected<void, std::string> install_update(const AvailableUpdate& update,
                                                DownloadedUpdate& download,
                                                InstallPlatform& platform);

// The text for a launch that did not start (a result of 32 or less).
std::string launch_failure_text(const LaunchResult& result);

} // namespace nolt::update
