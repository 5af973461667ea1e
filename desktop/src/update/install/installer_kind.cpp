/*
 * Tells an installer's kind from its first bytes and gives the file suffix for that kind. The
 * magic tests run in order, and the first match decides the kind.
 */
#include "install/installer_kind.h"

#include <algorithm>
#include <array>

namespace nolt::update {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> magic) {
    // The length check keeps short input from being read past its end; an empty span never
    // matches.
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

} // namespace

std::optional<InstallerKind> detect_installer_kind(std::span<const std::uint8_t> bytes) {
    // "MZ" is tested first, so no later signature can claim a file that starts with it.
    if (starts_with(bytes, {'M', 'Z'}))
        return InstallerKind::nsis;
    if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}))
        return InstallerKind::msi;
    // Any of the four ZIP signatures counts as an archive.
    if (starts_with(bytes, {'P', 'K', 3, 4}) || starts_with(bytes, {'P', 'K', 5, 6}) ||
        starts_with(bytes, {'P', 'K', 7, 8}) ||
        starts_with(bytes, {'P', 'K', '0', '0', 'P', 'K', 3, 4}))
        return InstallerKind::archive;
    // The programs this system runs directly.
    if (starts_with(bytes, {0x7F, 'E', 'L', 'F'}) || starts_with(bytes, {'#', '!'}))
        return InstallerKind::nsis;
    return std::nullopt;
}

std::string_view installer_suffix(InstallerKind kind) {
    switch (kind) {
    case InstallerKind::nsis:
        return ".exe";
    case InstallerKind::msi:
        return ".msi";
    case InstallerKind::archive:
        break;
    }
    // An archive, like any value not handled in the switch, gets an empty suffix.
    return "";
}

} // namespace nolt::update
