#pragma once
// Starting an installer the way the Windows shell's "open" action does: a program and one
// parameter text, split into arguments by the program's own rules. The result follows the
// shell's convention: a value above 32 means the program started; otherwise an error code
// (2 file not found, 3 path not found, 5 access denied, 8 out of memory, 11 bad format, 26
// sharing violation, 31 no association, ...) with the system's message for it.

#include "platform/private_folder.h"

#include <cstdint>
#include <string>

namespace nolt::update {

struct LaunchResult {
    std::int64_t code = 0;
    std::string system_message; // the operating system's text for the error, when there is one
};

class InstallerLauncher {
  public:
    virtual ~InstallerLauncher() = default;
    // Both return once the program has started or failed to start; never wait for it to end.
    // A program of the system, found by its path (msiexec).
    virtual LaunchResult open(const std::string& program, const std::string& parameters) = 0;
    // The verified installer itself, started from its open file and not by its path: what runs
    // is what was checked, whatever the path names by then. It is told its path as its name.
    virtual LaunchResult open_file(StoredFile& program, const std::string& parameters) = 0;
};

} // namespace nolt::update
