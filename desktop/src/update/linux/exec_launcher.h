#pragma once
// Starting the downloaded installer on Linux: the program runs directly, its parameter text
// split into arguments the way a Windows program's runtime would split it. It is detached
// (its own session, not our child) so that it outlives this program, and inherits none of our
// open files but the one being run. A verified installer is executed from its open file
// (fexecve), which stays open in the new program: an interpreter (of a "#!" script, or of a
// binfmt_misc format) reads it as /dev/fd/N, so what runs is what was verified.

#include "platform/installer_launcher.h"

namespace nolt::update {

class ExecLauncher final : public InstallerLauncher {
  public:
    LaunchResult open(const std::string& program, const std::string& parameters) override;
    LaunchResult open_file(StoredFile& program, const std::string& parameters) override;
};

// The shell-style result for an exec error: 2 ENOENT, 3 ENOTDIR/ELOOP/ENAMETOOLONG, 8 ENOMEM/
// E2BIG, 11 ENOEXEC, 26 ETXTBSY, 5 for the rest; the message is the system's text.
LaunchResult launch_result_for_errno(int error);

} // namespace nolt::update
