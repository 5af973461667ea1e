/*
 * Tests the update installer pieces: telling an installer's kind from its first bytes, quoting and
 * splitting Windows command lines, building installer commands from updater settings, vetting
 * archive entry names, unpacking zips into private folders, launching programs by path or by open
 * file, and checking a legacy signature over a large download. The archive tests build zips with
 * the system's python3 and read them back through LibzipExtractor, which returns the files a
 * predicate picks as open handles. Private folders live under a per-test temporary directory and
 * are gone, with their contents, once the folder object is destroyed. The last test runs its work
 * in forked children under a data-size limit.
 */
#include "install/archive_entry_name.h"
#include "install/command_line.h"
#include "install/download.h"
#include "install/installer_kind.h"
#include "linux/exec_launcher.h"
#include "linux/libzip_extractor.h"
#include "linux/posix_private_folders.h"
#include "minisign/minisign_files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace nolt::update {
namespace {

// Gives detect_installer_kind the bytes as an unsigned span whose size comes from the view, so
// zero bytes inside an explicit-length view are kept.
std::optional<InstallerKind> kind_of(std::string_view bytes) {
    return detect_installer_kind(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(InstallerKind, ToldByTheFirstBytes) {
    using K = InstallerKind;
    // Entries built with an explicit length keep bytes after a zero that a plain literal would cut
    // off. The "\x7F" and "ELF" literals are split because a hex escape would swallow the letters
    // after it. The expectations show that a marker found after four other bytes still counts as
    // an archive, while a prefix shorter than a full marker, like "M" or four of the nine msi
    // bytes, gives no kind.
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
        // Splitting the quoted form must give back exactly one argument equal to the original,
        // which is what makes the quoting usable.
        EXPECT_EQ(split_windows_parameters(quote_windows_argument(argument)),
                  std::vector<std::string>{argument})
            << argument;
    }
    // Runs of spaces and tabs separate arguments, an empty quoted pair inside a word disappears
    // (d""e gives de), and a doubled quote inside quotes yields one literal quote ("x""y" gives
    // x"y).
    EXPECT_EQ(split_windows_parameters("  a  \"b c\"\t d\"\"e \"x\"\"y\""),
              (std::vector<std::string>{"a", "b c", "de", "x\"y"}));
}

TEST(CommandLine, InstallerParameters) {
    UpdaterSettings settings;
    settings.program_arguments = {"C:\\Program Files\\Kivo\\noltbox.exe", "--hidden", "a b"};
    auto nsis = nsis_command(settings, "C:\\Temp\\Kivo-0.3.0-installerAB.exe");
    EXPECT_EQ(nsis.program, "C:\\Temp\\Kivo-0.3.0-installerAB.exe");
    // The first program argument is the executable and is left out; only the later ones follow
    // /ARGS, each quoted as needed, so a b arrives as "a b".
    EXPECT_EQ(nsis.parameters, "/P /UPDATE /R /ARGS --hidden \"a b\"");

    // With only the executable left, /ARGS is still written but nothing follows it.
    settings.program_arguments.resize(1);
    EXPECT_EQ(nsis_command(settings, "x").parameters, "/P /UPDATE /R /ARGS");
    // The mode picks the leading switches: the default gives /P /UPDATE /R, basic_ui keeps /UPDATE
    // /ARGS, and quiet with relaunch turned off gives /S /UPDATE with no /ARGS.
    settings.install_mode = InstallMode::basic_ui;
    EXPECT_EQ(nsis_command(settings, "x").parameters, "/UPDATE /ARGS");
    settings.install_mode = InstallMode::quiet;
    settings.relaunch = false;
    EXPECT_EQ(nsis_command(settings, "x").parameters, "/S /UPDATE");

    settings = UpdaterSettings{};
    settings.program_arguments = {"noltbox.exe", "--hidden"};
    // The third argument is a Windows directory under whose System32 msiexec is found; with
    // std::nullopt only the bare name is used. The package path is quoted even with no space in
    // it, and the program arguments after the executable go into LAUNCHAPPARGS.
    auto msi = msi_command(settings, "C:\\T\\k.msi", std::string("C:\\Windows"));
    EXPECT_EQ(msi.program, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(msi.parameters, "/i \"C:\\T\\k.msi\" /passive /promptrestart AUTOLAUNCHAPP=True "
                              "LAUNCHAPPARGS=\"--hidden\"");
    EXPECT_EQ(msi_command(settings, "k.msi", std::nullopt).program, "msiexec.exe");
}

TEST(ArchiveEntryName, StaysInsideAndUsesAllowedNames) {
    // Both slash kinds split components; "." parts, empty parts and a trailing separator are
    // dropped, as the second case shows.
    EXPECT_EQ(*check_archive_entry_name("dir/sub\\setup.exe"),
              (std::vector<std::string>{"dir", "sub", "setup.exe"}));
    EXPECT_EQ(*check_archive_entry_name("./a//b/"), (std::vector<std::string>{"a", "b"}));
    // Refused names: a ".." that climbs above the root, a leading separator or drive prefix,
    // device names in either case with or without an extension or inside a subfolder, a colon or
    // question mark, a trailing dot or space, an empty name or one that reduces to nothing, and
    // control bytes.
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
    // A device name matches only exactly, so COM10 and console.exe pass where COM1 and CON do not.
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
        // Names and contents go into the script as JSON strings, which Python also reads as string
        // literals, so quotes and backslashes survive.
        for (const auto& [name, content] : entries)
            script += "  (" + nlohmann::json(name).dump() + ", " + nlohmann::json(content).dump() +
                      "),\n";
        // The high 16 bits of external_attr hold the Unix mode: 0o120777 makes a symbolic link
        // whose stored data is the target, taken from content[6:-1] by stripping "<link:" and ">",
        // and 0o100755 makes a regular file.
        script += "]\nfor name, content in entries:\n"
                  "  info = zipfile.ZipInfo(name)\n"
                  "  if content.startswith('<link:'):\n"
                  "    info.external_attr = 0o120777 << 16\n"
                  "    z.writestr(info, content[6:-1])\n"
                  "  else:\n"
                  "    info.external_attr = 0o100755 << 16\n"
                  "    z.writestr(info, content)\n"
                  "z.close()\n";
        // The zip is made in the test directory, outside any folder it is later unpacked into.
        const std::string path = dir.file("made.zip");
        test::run_checked({"/usr/bin/python3", "-c", script, path});
        return path;
    }

    std::expected<std::unique_ptr<PrivateFolder>, std::string>
    extract(const std::string& zip_path) {
        // Every call makes a new folder, so each refused case in the loop below starts from an
        // empty one.
        auto folder = folders.create("unpack-");
        EXPECT_TRUE(folder);
        // The zip is first copied into the folder as a file named archive, which is why the
        // entries listing later includes it.
        auto file = (*folder)->create_file("archive");
        EXPECT_TRUE(file);
        const std::string bytes = test::read_file(zip_path);
        EXPECT_TRUE(
            (*file)->append({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
        auto extracted = LibzipExtractor().extract(**file, **folder, keep);
        if (!extracted)
            return std::unexpected(extracted.error());
        // On success the picked files go to kept, and the folder is handed to the caller, whose
        // handle keeps it on disk.
        kept = std::move(*extracted);
        return std::move(*folder);
    }

    test::TempDir dir;
    PosixPrivateFolders folders{dir.path()};
    // Decides by entry name which extracted files come back as open handles.
    std::function<bool(std::string_view)> keep;
    std::vector<ExtractedFile> kept;
};

TEST_F(ArchiveTest, UnpacksFilesAndFolders) {
    // Only .exe entries are kept, so notes.txt is written but not returned.
    keep = [](std::string_view name) { return name.ends_with(".exe"); };
    auto folder =
        extract(make_zip({{"notes.txt", "n"}, {"bin/setup.exe", "MZ-setup"}, {"b.exe", "MZ-b"}}));
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(test::read_file((*folder)->path() + "/bin/setup.exe"), "MZ-setup");
    // The listing is of the top level only, in name order: bin stands for setup.exe inside it.
    EXPECT_EQ(*(*folder)->entries(),
              (std::vector<std::string>{"archive", "b.exe", "bin", "notes.txt"}));
    struct stat info {};
    ASSERT_EQ(::stat((*folder)->path().c_str(), &info), 0);
    // The folder is readable, writable and searchable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // The kept files are the ones written, open for reading, whatever their names lead to now.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].name, "bin/setup.exe");
    EXPECT_EQ(kept[1].name, "b.exe");
    test::write_file(dir.file("other"), "other");
    // b.exe is replaced by a different file after extraction; kept[1] must still read MZ-b because
    // its handle refers to the file that was written, not to the name.
    std::filesystem::rename(dir.file("other"), (*folder)->path() + "/b.exe");
    auto content = kept[1].file->map();
    ASSERT_TRUE(content) << content.error();
    const auto bytes = (*content)->bytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "MZ-b");
    EXPECT_EQ(::fcntl(kept[1].file->native_handle(), F_GETFL) & O_ACCMODE, O_RDONLY);
}

TEST_F(ArchiveTest, RefusesEntriesThatLeaveTheFolder) {
    // Each case pairs an archive with a phrase the error must contain; in the last one the second
    // a.exe fails because the file already exists instead of overwriting the first.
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
        // The prefix is followed by a generated part, so only the start of the path is checked.
        EXPECT_TRUE(path.starts_with(dir.path() + "/Kivo-0.3.0-updater-"));
        ASSERT_TRUE((*folder)->create_file("one"));
        // Creating a name that already exists fails instead of truncating the file.
        EXPECT_FALSE((*folder)->create_file("one"));
        ASSERT_EQ(::symlink("/etc/hostname", (path + "/link").c_str()), 0);
        // A symbolic link is refused both for creating and for opening, though its target exists.
        EXPECT_FALSE((*folder)->create_file("link"));
        EXPECT_FALSE((*folder)->open_file("link"));
        ASSERT_EQ(::symlink("/etc", (path + "/dirlink").c_str()), 0);
        // A link in a middle component is not followed either.
        EXPECT_FALSE((*folder)->create_file("dirlink/x"));

        auto file = (*folder)->create_file("download");
        ASSERT_TRUE(file);
        ASSERT_TRUE((*file)->append({reinterpret_cast<const std::uint8_t*>("abc"), 3}));
        ASSERT_TRUE((*file)->rename("installer.exe"));
        EXPECT_FALSE((*file)->rename("one")); // never replaces
        // path() follows the rename, and the written bytes move with it.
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
    // The script writes $0 and each argument on its own line to a temporary file and then moves it
    // into place, so the wait below never reads a half-written record.
    test::write_file(script,
                     "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                         record + ".tmp\nmv " + record + ".tmp " + record + "\n",
                     0700);
    ExecLauncher launcher;
    // The string is split by the Windows rules above, so "a b" reaches the script as one argument.
    const LaunchResult started = launcher.open(script, "/P /UPDATE /R /ARGS --hidden \"a b\"");
    // A code above 32 counts as started; the failure cases below get small codes.
    EXPECT_GT(started.code, 32);
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(record); }));
    EXPECT_EQ(test::read_file(record), script + "\n/P\n/UPDATE\n/R\n/ARGS\n--hidden\na b\n");

    const LaunchResult missing = launcher.open(dir.file("absent.exe"), "");
    // A missing file reports 2 with the system's text; only codes are checked for a file the
    // system cannot run and for one without execute permission.
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.system_message, "No such file or directory");

    test::write_file(dir.file("pe.exe"), "MZ not a Linux program", 0700);
    EXPECT_EQ(launcher.open(dir.file("pe.exe"), "").code, 11);
    test::write_file(dir.file("noexec.exe"), "#!/bin/sh\n", 0600);
    EXPECT_EQ(launcher.open(dir.file("noexec.exe"), "").code, 5);
}

// A file of a private folder as the update flow leaves a verified installer: written, sealed
// (open for reading only) and executable.
std::unique_ptr<StoredFile> stored_program(PrivateFolder& folder, const std::string& name,
                                           std::string_view content) {
    auto file = folder.create_file(name);
    EXPECT_TRUE(file) << file.error();
    EXPECT_TRUE(
        (*file)->append({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));
    // Each step only records a failure, so a later step may still run on a file whose earlier step
    // failed.
    EXPECT_TRUE((*file)->seal());
    EXPECT_TRUE((*file)->make_executable());
    // The open file goes to the caller; it stays on disk in the folder.
    return std::move(*file);
}

TEST(ExecLauncher, StartsAnOpenFileWhateverItsPathNamesByThen) {
    test::TempDir dir;
    PosixPrivateFolders folders(dir.path());
    auto folder = folders.create("run-");
    ASSERT_TRUE(folder) << folder.error();
    const std::string record = dir.file("record");
    const std::string impostor = "#!/bin/sh\necho impostor > " + record + "\n";
    // The script copies its own text, read through $0, then its arguments into the record; the
    // copied text shows which file actually ran.
    const std::string script = "#!/bin/sh\ncat \"$0\" > " + record +
                               ".tmp\nprintf '%s\\n' \"$@\" >> " + record + ".tmp\nmv " + record +
                               ".tmp " + record + "\n";
    struct Case {
        std::string name;
        std::string content;
        std::string parameters;
        std::string recorded;
    };
    const Case cases[] = {
        // A program of this system (touch makes the record, empty).
        {"touch.exe", test::read_file("/usr/bin/touch"), "\"" + record + "\"", ""},
        // A script: its interpreter reads it from the open file, named /dev/fd/N.
        {"script.exe", script, "/P \"a b\"", script + "/P\na b\n"},
    };
    ExecLauncher launcher;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(record);
        auto program = stored_program(**folder, c.name, c.content);
        test::write_file(dir.file("impostor"), impostor, 0700);
        // Once the program is sealed, an impostor takes over its path; the expected records show
        // that the sealed content, not the impostor, is what runs.
        std::filesystem::rename(dir.file("impostor"), program->path());
        EXPECT_GT(launcher.open_file(*program, c.parameters).code, 32);
        ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(record); }));
        // For touch the record exists but is empty, since touch only creates it.
        EXPECT_EQ(test::read_file(record), c.recorded);
    }

    auto garbage = stored_program(**folder, "pe.exe", "MZ not a Linux program");
    // An unrunnable file started by handle gets the same code 11 as one started by path.
    EXPECT_EQ(launcher.open_file(*garbage, "").code, 11);
}

// Runs `body` in a child process whose data (heap and private writable mappings, not mapped
// files) may grow by 64 MiB beyond what it holds when it starts. Exit status 0 when `body`
// returned true, 1 when false, 3 when the limit could not be set; a failed allocation ends it
// otherwise.
int in_tight_child(const std::function<bool()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        // VmData gives the current data size in KiB. For 20000 KiB the limit is (20000 + 65536) *
        // 1024 = 87,588,864 bytes.
        std::ifstream status("/proc/self/status");
        std::uint64_t data_kib = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmData:"))
                data_kib = std::stoull(line.substr(7));
        }
        const rlim_t limit = (data_kib + 64 * 1024) * 1024;
        const rlimit data{limit, limit};
        // A zero reading means no VmData line was found, so like a failed setrlimit it ends the
        // child with 3.
        if (data_kib == 0 || ::setrlimit(RLIMIT_DATA, &data) != 0)
            ::_exit(3);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    // Retries only when a signal interrupts the wait; the raw status is returned for WIFEXITED and
    // WEXITSTATUS.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A legacy signature ("Ed") covers the whole file, not a digest. Over a large download it is
// checked from a mapping of the file: in a child whose data may grow by far less than the file,
// the check passes, where a copy of the file would not even fit.
TEST(VerifyDownload, LegacySignatureOverALargeFileNeedsNoCopyInMemory) {
    test::TempDir dir;
    const test::MinisignKey key = test::make_minisign_key(dir.path(), "release");
    // 160 MiB is far above the 64 MiB a limited child may add.
    constexpr std::size_t size = 160u * 1024 * 1024;
    PosixPrivateFolders folders(dir.path());
    auto folder = folders.create("large-");
    ASSERT_TRUE(folder);
    auto file = (*folder)->create_file("download");
    ASSERT_TRUE(file);
    const std::string tail = "the end of a large installer";
    // ftruncate grows the file to all but the tail's length without writing, and lseek moves the
    // offset to that end, where the tail is appended next.
    ASSERT_EQ(::ftruncate((*file)->native_handle(), static_cast<off_t>(size - tail.size())), 0);
    ASSERT_EQ(::lseek((*file)->native_handle(), 0, SEEK_END),
              static_cast<off_t>(size - tail.size()));
    ASSERT_TRUE((*file)->append({reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size()}));
    ASSERT_TRUE((*file)->seal());

    AvailableUpdate update;
    update.version = "0.3.0";
    update.settings.public_key = key.public_base64;
    update.signature =
        test::minisign_sign(key, (*folder)->path() + "/download", "timestamp:1", true);
    auto signature = decode_signature(update.signature);
    ASSERT_TRUE(signature && !signature->prehashed);

    // The fixture catches a copy: holding the file's size in memory fails in such a child.
    const int copy = in_tight_child([] {
        ::dup2(::open("/dev/null", O_WRONLY | O_CLOEXEC), 2); // the sanitizer's report
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size]);
        std::memset(bytes.get(), 1, size);
        const volatile std::uint8_t* read = bytes.get();
        return read[size / 2] == 1;
    });
    // The copy must not succeed: exit 0 would mean it fit and 3 that no limit was set; a failed
    // allocation ends the child some other way, such as a signal.
    EXPECT_FALSE(WIFEXITED(copy) && (WEXITSTATUS(copy) == 0 || WEXITSTATUS(copy) == 3)) << copy;

    const int verified = in_tight_child([&] {
        // Runs inside the limited child, so the check over all 160 MiB must stay within the 64 MiB
        // of added data.
        auto result = verify_download(update, **file);
        if (!result)
            std::fprintf(stderr, "%s\n", result.error().c_str());
        return result.has_value();
    });
    EXPECT_TRUE(WIFEXITED(verified) && WEXITSTATUS(verified) == 0) << verified;
}

} // namespace
} // namespace nolt::update
