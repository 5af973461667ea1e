#include "install/archive_entry_name.h"
#include "install/command_line.h"
#include "install/installer_kind.h"
#include "linux/exec_launcher.h"
#include "linux/libzip_extractor.h"
#include "linux/posix_private_folders.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace nolt::update {
namespace {

std::optional<InstallerKind> kind_of(std::string_view bytes) {
    return detect_installer_kind(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(InstallerKind, ToldByTheFirstBytes) {
    using K = InstallerKind;
    const std::pair<std::string_view, std::optional<K>> cases[] = {
        {"MZ\x90\x00", K::nsis},
        {std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00", 9), K::msi},
        {std::string_view("PK\x03\x04", 4), K::archive},
        {std::string_view("PK\x05\x06", 4), K::archive},
        {std::string_view("PK\x07\x08", 4), K::archive},
        {std::string_view("PK00PK\x03\x04", 8), K::archive},
        {"\x7F"
         "ELF\x02",
         K::nsis},
        {"#!/bin/sh\n", K::nsis},
        {"M", std::nullopt},
        {"", std::nullopt},
        {"PK00", std::nullopt},
        {"hello", std::nullopt},
        {std::string_view("\xD0\xCF\x11\xE0", 4), std::nullopt},
    };
    for (const auto& [bytes, kind] : cases)
        EXPECT_EQ(kind_of(bytes), kind) << bytes;
}

TEST(CommandLine, QuotingRoundTripsThroughTheRuntimeSplit) {
    const std::pair<const char*, const char*> cases[] = {
        {"--hidden", "--hidden"},       {"", "\"\""},
        {"two words", "\"two words\""}, {"/flag", "\"/flag\""},
        {"tab\there", "\"tab\there\""}, {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir\\", "C:\\dir\\"},     {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"a\\\"b", "a\\\\\\\"b"},
    };
    for (const auto& [argument, quoted] : cases) {
        EXPECT_EQ(quote_windows_argument(argument), quoted) << argument;
        EXPECT_EQ(split_windows_parameters(quote_windows_argument(argument)),
                  std::vector<std::string>{argument})
            << argument;
    }
    EXPECT_EQ(split_windows_parameters("  a  \"b c\"\t d\"\"e \"x\"\"y\""),
              (std::vector<std::string>{"a", "b c", "de", "x\"y"}));
}

TEST(CommandLine, InstallerParameters) {
    UpdaterSettings settings;
    settings.program_arguments = {"C:\\Program Files\\Kivo\\noltbox.exe", "--hidden", "a b"};
    auto nsis = nsis_command(settings, "C:\\Temp\\Kivo-0.3.0-installerAB.exe");
    EXPECT_EQ(nsis.program, "C:\\Temp\\Kivo-0.3.0-installerAB.exe");
    EXPECT_EQ(nsis.parameters, "/P /UPDATE /R /ARGS --hidden \"a b\"");

    settings.program_arguments.resize(1);
    EXPECT_EQ(nsis_command(settings, "x").parameters, "/P /UPDATE /R /ARGS");
    settings.install_mode = InstallMode::basic_ui;
    EXPECT_EQ(nsis_command(settings, "x").parameters, "/UPDATE /ARGS");
    settings.install_mode = InstallMode::quiet;
    settings.relaunch = false;
    EXPECT_EQ(nsis_command(settings, "x").parameters, "/S /UPDATE");

    settings = UpdaterSettings{};
    settings.program_arguments = {"noltbox.exe", "--hidden"};
    auto msi = msi_command(settings, "C:\\T\\k.msi", std::string("C:\\Windows"));
    EXPECT_EQ(msi.program, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(msi.parameters, "/i \"C:\\T\\k.msi\" /passive /promptrestart AUTOLAUNCHAPP=True "
                              "LAUNCHAPPARGS=\"--hidden\"");
    EXPECT_EQ(msi_command(settings, "k.msi", std::nullopt).program, "msiexec.exe");
}

TEST(ArchiveEntryName, StaysInsideAndUsesAllowedNames) {
    EXPECT_EQ(*check_archive_entry_name("dir/sub\\setup.exe"),
              (std::vector<std::string>{"dir", "sub", "setup.exe"}));
    EXPECT_EQ(*check_archive_entry_name("./a//b/"), (std::vector<std::string>{"a", "b"}));
    const char* refused[] = {
        "../evil.exe",
        "a/../../evil",
        "/etc/passwd",
        "\\evil",
        "C:evil",
        "c:\\evil",
        "CON",
        "nul.txt",
        "dir/COM1.exe",
        "lpt9",
        "a:b",
        "a?b",
        "name.",
        "name ",
        "",
        "./",
        "a\x01"
        "b",
    };
    for (const char* name : refused)
        EXPECT_FALSE(check_archive_entry_name(name)) << name;
    EXPECT_TRUE(check_archive_entry_name("COM10"));
    EXPECT_TRUE(check_archive_entry_name("console.exe"));
}

// Archives made by Python's zipfile, unpacked by ours.
class ArchiveTest : public ::testing::Test {
  protected:
    // entries: name -> content; a content of "<link:target>" makes a symbolic link.
    std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
        std::string script =
            "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\nentries = [\n";
        for (const auto& [name, content] : entries)
            script += "  (" + nlohmann::json(name).dump() + ", " + nlohmann::json(content).dump() +
                      "),\n";
        script += "]\nfor name, content in entries:\n"
                  "  info = zipfile.ZipInfo(name)\n"
                  "  if content.startswith('<link:'):\n"
                  "    info.external_attr = 0o120777 << 16\n"
                  "    z.writestr(info, content[6:-1])\n"
                  "  else:\n"
                  "    info.external_attr = 0o100755 << 16\n"
                  "    z.writestr(info, content)\n"
                  "z.close()\n";
        const std::string path = dir.file("made.zip");
        test::run_checked({"/usr/bin/python3", "-c", script, path});
        return path;
    }

    std::expected<std::unique_ptr<PrivateFolder>, std::string>
    extract(const std::string& zip_path) {
        auto folder = folders.create("unpack-");
        EXPECT_TRUE(folder);
        auto file = (*folder)->create_file("archive");
        EXPECT_TRUE(file);
        const std::string bytes = test::read_file(zip_path);
        EXPECT_TRUE(
            (*file)->append({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
        if (auto extracted = LibzipExtractor().extract(**file, **folder); !extracted)
            return std::unexpected(extracted.error());
        return std::move(*folder);
    }

    test::TempDir dir;
    PosixPrivateFolders folders{dir.path()};
};

TEST_F(ArchiveTest, UnpacksFilesAndFolders) {
    auto folder = extract(make_zip({{"notes.txt", "n"}, {"bin/setup.exe", "MZ-setup"}}));
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(test::read_file((*folder)->path() + "/bin/setup.exe"), "MZ-setup");
    EXPECT_EQ(*(*folder)->entries(), (std::vector<std::string>{"archive", "bin", "notes.txt"}));
    struct stat info {};
    ASSERT_EQ(::stat((*folder)->path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ArchiveTest, RefusesEntriesThatLeaveTheFolder) {
    const std::pair<std::vector<std::pair<std::string, std::string>>, std::string> cases[] = {
        {{{"../escape.exe", "x"}}, "leads outside the folder"},
        {{{"/abs.exe", "x"}}, "absolute path"},
        {{{"link.exe", "<link:/bin/sh>"}}, "is a link"},
        {{{"aux.exe", "x"}}, "reserved device name"},
        {{{"a.exe", "1"}, {"a.exe", "2"}}, "exists"},
    };
    for (const auto& [entries, reason] : cases) {
        auto folder = extract(make_zip(entries));
        ASSERT_FALSE(folder) << reason;
        EXPECT_NE(folder.error().find(reason), std::string::npos) << folder.error();
    }
    // Nothing was written outside the extraction folder.
    EXPECT_FALSE(std::filesystem::exists(dir.file("escape.exe")));
}

TEST(PrivateFolder, FilesAreExclusiveAndNeverFollowLinks) {
    test::TempDir dir;
    PosixPrivateFolders folders(dir.path());
    std::string path;
    {
        auto folder = folders.create("Kivo-0.3.0-updater-");
        ASSERT_TRUE(folder) << folder.error();
        path = (*folder)->path();
        EXPECT_TRUE(path.starts_with(dir.path() + "/Kivo-0.3.0-updater-"));
        ASSERT_TRUE((*folder)->create_file("one"));
        EXPECT_FALSE((*folder)->create_file("one"));
        ASSERT_EQ(::symlink("/etc/hostname", (path + "/link").c_str()), 0);
        EXPECT_FALSE((*folder)->create_file("link"));
        EXPECT_FALSE((*folder)->open_file("link"));
        ASSERT_EQ(::symlink("/etc", (path + "/dirlink").c_str()), 0);
        EXPECT_FALSE((*folder)->create_file("dirlink/x"));

        auto file = (*folder)->create_file("download");
        ASSERT_TRUE(file);
        ASSERT_TRUE((*file)->append({reinterpret_cast<const std::uint8_t*>("abc"), 3}));
        ASSERT_TRUE((*file)->rename("installer.exe"));
        EXPECT_FALSE((*file)->rename("one")); // never replaces
        EXPECT_EQ((*file)->path(), path + "/installer.exe");
        EXPECT_EQ(test::read_file(path + "/installer.exe"), "abc");
    }
    // Gone with everything in it, links removed, not followed.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists("/etc/hostname"));
}

TEST(ExecLauncher, StartsTheProgramWithSplitArgumentsOrSaysWhy) {
    test::TempDir dir;
    const std::string record = dir.file("argv");
    const std::string script = dir.file("installer.exe");
    test::write_file(script,
                     "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                         record + ".tmp\nmv " + record + ".tmp " + record + "\n",
                     0700);
    ExecLauncher launcher;
    const LaunchResult started = launcher.open(script, "/P /UPDATE /R /ARGS --hidden \"a b\"");
    EXPECT_GT(started.code, 32);
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(record); }));
    EXPECT_EQ(test::read_file(record), script + "\n/P\n/UPDATE\n/R\n/ARGS\n--hidden\na b\n");

    const LaunchResult missing = launcher.open(dir.file("absent.exe"), "");
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.system_message, "No such file or directory");

    test::write_file(dir.file("pe.exe"), "MZ not a Linux program", 0700);
    EXPECT_EQ(launcher.open(dir.file("pe.exe"), "").code, 11);
    test::write_file(dir.file("noexec.exe"), "#!/bin/sh\n", 0600);
    EXPECT_EQ(launcher.open(dir.file("noexec.exe"), "").code, 5);
}

} // namespace
} // namespace nolt::update
