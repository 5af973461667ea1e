#pragma once
// The engine's options, fixed once the Host is built; every part of the server reads them
// through the Host.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace nolt {

inline constexpr std::uint16_t default_port = 47800;

struct HostConfig {
    std::filesystem::path state_dir;
    std::optional<std::string> name_override;   // --name, also when empty
    std::chrono::seconds approval_timeout{120}; // how long a pairing request waits
    unsigned max_displays = 8;                  // the display limit
    std::uint16_t port = default_port;          // 0 lets the system choose
    bool file_secrets = false;                  // plain key file instead of a protected one
    bool advertise = true;                      // mDNS advertisement
    bool restore = true;                        // re-add stored virtual displays at start
    bool auto_approve = false;                  // headless only
};

} // namespace nolt
