#include "instance/runtime_folder.h"
#include "instance/single_instance.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

namespace noltbox {
namespace {

std::filesystem::path fresh_folder(const char* name) {
    auto base = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    return base;
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(SingleInstance, SecondStartHandsItsArgumentsToTheFirst) {
    const auto runtime = fresh_folder("instance-runtime");
    auto folder = private_runtime_folder(
        [&](const char* name) -> const char* {
            static std::string value;
            value = runtime.string();
            return std::string_view(name) == "XDG_RUNTIME_DIR" ? value.c_str() : nullptr;
        },
        "com.tolbrin.desktop");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, runtime / "com.tolbrin.desktop");
    EXPECT_EQ(mode_of(*folder), 0700u);

    auto first = claim_single_instance(*folder, InstanceHandover{{"noltbox"}, "/"});
    ASSERT_TRUE(first) << first.error();
    auto& guard = std::get<std::unique_ptr<InstanceGuard>>(*first);
    EXPECT_EQ(mode_of(*folder / "instance.sock") & 0777, 0600u);

    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<InstanceHandover> received;
    guard->listen([&](InstanceHandover handover) {
        std::lock_guard lock(mutex);
        received = std::move(handover);
        arrived.notify_all();
    });

    auto second = claim_single_instance(*folder, InstanceHandover{{"noltbox", "--hidden"}, "/tmp"});
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return received.has_value(); }));
    EXPECT_EQ(received->arguments, (std::vector<std::string>{"noltbox", "--hidden"}));
    EXPECT_EQ(received->working_folder, "/tmp");
    lock.unlock();
    guard->stop();
}

TEST(SingleInstance, FolderOpenToOthersIsClosedAgain) {
    const auto runtime = fresh_folder("instance-open");
    std::filesystem::create_directories(runtime / "app");
    ::chmod((runtime / "app").c_str(), 0777);
    std::string value = runtime.string();
    auto folder = private_runtime_folder(
        [&](const char* name) -> const char* {
            return std::string_view(name) == "XDG_RUNTIME_DIR" ? value.c_str() : nullptr;
        },
        "app");
    ASSERT_TRUE(folder);
    EXPECT_EQ(mode_of(*folder), 0700u);
}

TEST(SingleInstance, SymlinkInPlaceOfTheFolderIsRefused) {
    const auto runtime = fresh_folder("instance-link");
    std::filesystem::create_directory_symlink("/tmp", runtime / "app");
    std::string value = runtime.string();
    auto folder = private_runtime_folder(
        [&](const char* name) -> const char* {
            return std::string_view(name) == "XDG_RUNTIME_DIR" ? value.c_str() : nullptr;
        },
        "app");
    EXPECT_FALSE(folder.has_value());
}

TEST(SingleInstance, HandoverMessageRoundTripsAndRefusesOtherShapes) {
    const InstanceHandover handover{{"noltbox", "--hidden", "ü"}, "/home/x"};
    auto decoded = decode_handover(encode_handover(handover));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->arguments, handover.arguments);
    EXPECT_EQ(decoded->working_folder, handover.working_folder);
    for (const char* bad : {"", "{}", R"({"args":"x","cwd":"/"})", R"({"args":[1],"cwd":"/"})",
                            R"({"args":[],"cwd":3})", "[1,2]"})
        EXPECT_FALSE(decode_handover(bad).has_value()) << bad;
}

} // namespace
} // namespace noltbox
