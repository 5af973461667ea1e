/*
 * Exercises single-instance start-up in real temporary folders. private_runtime_folder makes a
 * private 0700 folder under XDG_RUNTIME_DIR. claim_single_instance either returns an InstanceGuard
 * that owns instance.sock, or passes the new start's arguments and working folder to the running
 * guard and returns HandedOver. A handover finishes only after listen is called on the guard.
 * give_up removes the socket, and a later start waits until the guard is destroyed. A start that
 * meets a held lock with no usable socket fails after its time bound with a message.
 */
#include "instance/runtime_folder.h"
#include "instance/single_instance.h"

#include <gtest/gtest.h>

#include "core/unique_fd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>

namespace noltbox {
namespace {

// Deletes leftovers from an earlier run so each test starts from an empty folder of its own name.
std::filesystem::path fresh_folder(const char* name) {
    auto base = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    return base;
}

// lstat inspects a symlink itself rather than its target; the mask keeps permission and special
// bits only.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(SingleInstance, SecondStartHandsItsArgumentsToTheFirst) {
    const auto runtime = fresh_folder("instance-runtime");
    auto folder = private_runtime_folder(
        [&](const char* name) -> const char* {
            // Static so the returned pointer stays valid after the lambda returns; it is rewritten
            // on every call.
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
    // The extra 0777 mask drops special bits; only the owner may use the socket.
    EXPECT_EQ(mode_of(*folder / "instance.sock") & 0777, 0600u);

    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<InstanceHandover> received;
    // The callback may run on another thread, hence the mutex and condition variable around
    // received.
    guard->listen([&](InstanceHandover handover) {
        std::lock_guard lock(mutex);
        received = std::move(handover);
        arrived.notify_all();
    });

    auto second = claim_single_instance(*folder, InstanceHandover{{"noltbox", "--hidden"}, "/tmp"});
    ASSERT_TRUE(second) << second.error();
    // HandedOver means this start must not run itself; its arguments went to the first instance.
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return received.has_value(); }));
    EXPECT_EQ(received->arguments, (std::vector<std::string>{"noltbox", "--hidden"}));
    EXPECT_EQ(received->working_folder, "/tmp");
    lock.unlock();
    // After give_up the socket file is gone, so new starts can no longer connect.
    guard->give_up();
    EXPECT_FALSE(std::filesystem::exists(*folder / "instance.sock"));
}

class SingleInstanceRace : public ::testing::Test {
  protected:
    // Google Test builds a new fixture for each test, so every test gets a freshly emptied folder.
    std::filesystem::path folder = fresh_folder("instance-race");

    std::unique_ptr<InstanceGuard> claim_first() {
        auto first = claim_single_instance(folder, InstanceHandover{{"noltbox"}, "/"});
        EXPECT_TRUE(first) << first.error();
        EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceGuard>>(*first));
        return std::move(std::get<std::unique_ptr<InstanceGuard>>(*first));
    }
    // Runs the second claim on its own thread because the claim blocks until the first instance
    // answers or ends.
    std::future<std::expected<InstanceOutcome, std::string>> start_second() {
        return std::async(std::launch::async, [this] {
            return claim_single_instance(folder, InstanceHandover{{"noltbox"}, "/home"});
        });
    }
};

// Quitting has begun: a new start is not handed to the program that is going away; it waits
// until that program has ended and then is the instance itself.
TEST_F(SingleInstanceRace, StartDuringQuitWaitsAndThenRunsByItself) {
    auto first = claim_first();
    std::atomic<int> handed{0};
    first->listen([&](InstanceHandover) { ++handed; });
    first->give_up();
    EXPECT_FALSE(std::filesystem::exists(folder / "instance.sock"));

    auto second = start_second();
    // 300 ms is long enough to show the claim is blocked rather than finished.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    // Destroying the guard is what lets the waiting claim take over as the instance.
    first.reset(); // the quitting program ends
    auto outcome = second.get();
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceGuard>>(*outcome));
    EXPECT_EQ(handed.load(), 0);
    EXPECT_TRUE(std::filesystem::exists(folder / "instance.sock"));
}

// A start while the first instance is still starting waits for its answer.
TEST_F(SingleInstanceRace, HandOverEndsOnlyOnceTheFirstInstanceTookIt) {
    auto first = claim_first();
    auto second = start_second();
    // Before listen there is nobody to accept the handover, so the second claim must still be
    // waiting.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    std::promise<InstanceHandover> received;
    first->listen([&](InstanceHandover handover) { received.set_value(std::move(handover)); });
    auto outcome = second.get();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*outcome));
    EXPECT_EQ(received.get_future().get().working_folder, "/home");
}

// A lock holder that never lets the start in: one that has given its socket up (quitting, but
// not ending) is named as a program still quitting; one that takes connections and never
// answers, as one that does not answer.
TEST_F(SingleInstanceRace, LockHolderThatNeitherAnswersNorEndsIsAnError) {
    const auto socket_path = folder / "instance.sock";
    // Binds a socket file at the instance path with no guard behind it. Without listen,
    // connections are refused; with listen, they queue but are never accepted or answered. The
    // descriptor is returned, so the socket stays open while the claim runs.
    const auto bound_socket = [&](bool listening) {
        nolt::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (listening) {
            EXPECT_EQ(::listen(socket.get(), 8), 0);
        }
        return socket;
    };
    const std::string quitting = "the running program is still quitting: it has not ended within "
                                 "300 ms; start it again once it has ended";
    struct Case {
        const char* name;
        std::function<nolt::UniqueFd()> socket;
        std::string error;
    };
    const Case cases[] = {
        {"socket given up", [] { return nolt::UniqueFd(); }, quitting},
        {"socket left but closed", [&] { return bound_socket(false); }, quitting},
        {"socket that never answers", [&] { return bound_socket(true); },
         "another instance holds the lock but does not answer: no answer"},
    };
    // The test takes the exclusive flock on instance.lock itself; flock locks belong to the open
    // file description, so the claim's own open of the file conflicts even inside this process.
    nolt::UniqueFd lock(::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's socket file, since bind fails on a path that already exists.
        std::filesystem::remove(socket_path);
        auto socket = c.socket();
        // The 300 ms bound is what appears in the expected quitting message.
        auto outcome = claim_single_instance(folder, InstanceHandover{{"noltbox"}, "/"},
                                             std::chrono::milliseconds(300));
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.error);
    }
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
    // A symlink where the folder should be makes the call fail rather than follow the link.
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
    // Rejected shapes: empty text, missing members, args not an array, a non-string argument, cwd
    // not a string and a top-level array.
    for (const char* bad : {"", "{}", R"({"args":"x","cwd":"/"})", R"({"args":[1],"cwd":"/"})",
                            R"({"args":[],"cwd":3})", "[1,2]"})
        EXPECT_FALSE(decode_handover(bad).has_value()) << bad;
}

} // namespace
} // namespace noltbox
