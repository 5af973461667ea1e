#include "install/install_step.h"

#include "install/command_line.h"
#include "install/installer_kind.h"

#include <sodium.h>

namespace nolt::update {

namespace {

// A few random letters and digits so that installer names are not predictable.
std::string random_suffix() {
    static constexpr char alphabet[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string out;
    for (int i = 0; i < 6; ++i)
        out += alphabet[randombytes_uniform(sizeof alphabet - 1)];
    return out;
}

struct Installer {
    InstallerKind kind;
    std::unique_ptr<StoredFile> opened; // set when the installer is not the download itself
    StoredFile* file = nullptr;
};

std::expected<Installer, std::string>
installer_from_archive(PrivateFolder& folder, StoredFile& archive, ArchiveExtractor& extractor) {
    if (auto extracted = extractor.extract(archive, folder); !extracted)
        return std::unexpected(extracted.error());
    auto names = folder.entries();
    if (!names)
        return std::unexpected(names.error());
    for (const auto& name : *names) {
        const bool exe = name.ends_with(".exe");
        if (!exe && !name.ends_with(".msi"))
            continue;
        auto opened = folder.open_file(name);
        if (!opened)
            return std::unexpected(opened.error());
        Installer installer{exe ? InstallerKind::nsis : InstallerKind::msi, std::move(*opened)};
        installer.file = installer.opened.get();
        return installer;
    }
    return std::unexpected(std::string(no_installer_in_archive_text));
}

std::expected<Installer, std::string> prepare_installer(const AvailableUpdate& update,
                                                        DownloadedUpdate& download,
                                                        ArchiveExtractor& extractor) {
    auto prefix = download.file->read_prefix(installer_kind_prefix);
    if (!prefix)
        return std::unexpected(prefix.error());
    const auto kind = detect_installer_kind(*prefix);
    if (!kind)
        return std::unexpected(std::string(invalid_installer_text));
    if (*kind == InstallerKind::archive)
        return installer_from_archive(*download.folder, *download.file, extractor);
    const std::string name = update.settings.app_name + "-" + update.version + "-installer" +
                             random_suffix() + std::string(installer_suffix(*kind));
    if (auto renamed = download.file->rename(name); !renamed)
        return std::unexpected(renamed.error());
    return Installer{*kind, nullptr, download.file.get()};
}

} // namespace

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
    if (auto verified = verify_download(update, *download.file); !verified)
        return verified;
    auto installer = prepare_installer(update, download, platform.extractor);
    if (!installer)
        return std::unexpected(installer.error());
    if (auto executable = installer->file->make_executable(); !executable)
        return executable;

    const std::string path = installer->file->path();
    const InstallerCommand command = installer->kind == InstallerKind::msi
                                         ? msi_command(update.settings, path, platform.systemroot)
                                         : nsis_command(update.settings, path);
    const LaunchResult result = platform.launcher.open(command.program, command.parameters);
    if (result.code <= 32)
        return std::unexpected(launch_failure_text(result));
    download.folder->keep();
    return {};
}

} // namespace nolt::update
