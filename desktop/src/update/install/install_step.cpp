/*
 * Turns a downloaded update into a running installer. install_update verifies the download again,
 * and prepare_installer then either renames it with its kind's suffix or extracts the installer
 * from an archive. make_executable follows, and launch_installer picks msiexec or the file itself.
 * The folder is kept only once the launch reports success, and the Installer record points to
 * whichever stored file was chosen.
 */
#include "install/install_step.h"

#include "install/command_line.h"
#include "install/installer_kind.h"

#include <sodium.h>

#include <algorithm>

namespace nolt::update {

namespace {

// A few random letters and digits so that installer names are not predictable.
std::string random_suffix() {
    static constexpr char alphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string out;
    // Six symbols drawn from 62; the size excludes the string's terminating NUL, and
    // randombytes_uniform picks each index without modulo bias.
    for (int i = 0; i < 6; ++i)
        out += alphabet[randombytes_uniform(sizeof alphabet - 1)];
    return out;
}

// file points either into unpacked or into the download's own file, so the download must outlive
// the Installer.
struct Installer {
    InstallerKind kind;
    std::unique_ptr<StoredFile> unpacked; // set when the installer came out of an archive
    StoredFile* file = nullptr;
};

// The installer is the first file, by name, that the archive puts straight into the folder
// with the suffix ".exe" or ".msi"; it is kept open from its extraction on.
bool installer_name(std::string_view name) {
    // Only entries with no '/' are picked, so files in subfolders are ignored; the suffix test is
    // case-sensitive.
    return name.find('/') == std::string_view::npos &&
           (name.ends_with(".exe") || name.ends_with(".msi"));
}

std::expected<Installer, std::string>
installer_from_archive(PrivateFolder& folder, StoredFile& archive, ArchiveExtractor& extractor) {
    auto extracted = extractor.extract(archive, folder, installer_name);
    if (!extracted)
        return std::unexpected(extracted.error());
    // The smallest name wins by plain string order: of "b.msi" and "a.exe", "a.exe" is chosen.
    auto first = std::min_element(
        extracted->begin(), extracted->end(),
        [](const ExtractedFile& a, const ExtractedFile& b) { return a.name < b.name; });
    if (first == extracted->end())
        return std::unexpected(std::string(no_installer_in_archive_text));
    const auto kind = first->name.ends_with(".exe") ? InstallerKind::nsis : InstallerKind::msi;
    Installer installer{kind, std::move(first->file)};
    // The pointer is set after the file is moved into the struct; later moves of the unique_ptr do
    // not change the object's address.
    installer.file = installer.unpacked.get();
    return installer;
}

std::expected<Installer, std::string> prepare_installer(const AvailableUpdate& update,
                                                        DownloadedUpdate& download,
                                                        ArchiveExtractor& extractor) {
    // Only the first installer_kind_prefix bytes are read to tell the kind.
    auto prefix = download.file->read_prefix(installer_kind_prefix);
    if (!prefix)
        return std::unexpected(prefix.error());
    const auto kind = detect_installer_kind(*prefix);
    if (!kind)
        return std::unexpected(std::string(invalid_installer_text));
    if (*kind == InstallerKind::archive)
        return installer_from_archive(*download.folder, *download.file, extractor);
    // The name looks like "app-1.2.0-installerAb3x9Z.exe"; the archive case returned above never
    // reaches this renaming.
    const std::string name = update.settings.app_name + "-" + update.version + "-installer" +
                             random_suffix() + std::string(installer_suffix(*kind));
    if (auto renamed = download.file->rename(name); !renamed)
        return std::unexpected(renamed.error());
    return Installer{*kind, nullptr, download.file.get()};
}

// msiexec is a program of the system and reads the installer by its path; any other installer
// runs from the file that was verified (or unpacked from it).
LaunchResult launch_installer(const AvailableUpdate& update, Installer& installer,
                              InstallPlatform& platform) {
    const std::string path = installer.file->path();
    // An MSI is passed by path to msiexec; any other installer is started from its open
    // StoredFile.
    if (installer.kind == InstallerKind::msi) {
        const InstallerCommand command = msi_command(update.settings, path, platform.systemroot);
        return platform.launcher.open(command.program, command.parameters);
    }
    const InstallerCommand command = nsis_command(update.settings, path);
    return platform.launcher.open_file(*installer.file, command.parameters);
}

} // namespace

// Maps a launch code of 32 or less to a text: codes 2, 3, 5, 8 and 11 use the system's own
// message, and an unlisted code is named by its number.
std::string launch_failure_text(const LaunchResult& result) {
    switch (result.code) {
    case 0:
        return "the system is out of memory or resources";
    case 2:
    case 3:
    case 5:
    case 8:
    case 11:
        return result.system_message;
    case 26:
        return "a sharing violation occurred";
    case 27:
    case 31:
        return "no application is associated with the installer";
    case 28:
    case 29:
    case 30:
        return "the DDE transaction failed";
    case 32:
        return "the specified DLL was not found";
    default:
        return "ShellExecuteW failed with code " + std::to_string(result.code);
    }
}

std::expected<void, std::string> install_update(const AvailableUpdate& update,
                                                DownloadedUpdate& download,
                                                InstallPlatform& platform) {
    // The download is verified again right before use, so a file altered since the first check is
    // refused.
    if (auto verified = verify_download(update, *download.file); !verified)
        return verified;
    auto installer = prepare_installer(update, download, platform.extractor);
    if (!installer)
        return std::unexpected(installer.error());
    // Permissions are set after the rename or extraction, on the file that will actually be
    // started.
    if (auto executable = installer->file->make_executable(); !executable)
        return executable;

    const LaunchResult result = launch_installer(update, *installer, platform);
    // ShellExecute returns a value greater than 32 on success, so 32 or less is treated as a
    // failure.
    if (result.code <= 32)
        return std::unexpected(launch_failure_text(result));
    // The folder is kept only after a successful launch, since the running installer still needs
    // its files.
    download.folder->keep();
    return {};
}

} // namespace nolt::update
