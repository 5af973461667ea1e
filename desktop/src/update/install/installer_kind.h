#pragma once
// What kind of installer a download is, told by its first bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace nolt::update {

enum class InstallerKind {
    nsis,    // a program started directly: "MZ" (Windows), or a program of this system
    msi,     // an MSI compound file, started through msiexec
    archive, // a ZIP archive holding the installer
};

// "MZ" -> nsis; D0 CF 11 E0 A1 B1 1A E1 -> msi; the ZIP signatures (PK\3\4, PK\5\6, PK\7\8,
// PK00PK\3\4) -> archive. On Linux, where the downloaded program runs directly, an ELF
// program or a "#!" script counts as a program too. Anything else (or fewer than 2 bytes):
// none.
std::optional<InstallerKind> detect_installer_kind(std::span<const std::uint8_t> first_bytes);

inline constexpr std::size_t installer_kind_prefix = 8;

inline constexpr std::string_view invalid_installer_text = "invalid updater binary format";

// ".exe" or ".msi"; an archive has none.
std::string_view installer_suffix(InstallerKind kind);

} // namespace nolt::update
