// Device interfaces as Unix sockets in the runtime folder: listing, requests and replies, and
// the sockets that are not trusted (stale, open to others, another user's daemon).
#include "platform/linux/device_socket_protocol.h"
#include "platform/linux/x11/display_targets_property.h"
#include "platform/linux/unix_socket_device_io.h"
#include "platform/linux/user_runtime_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace nolt {
namespace {

constexpr GuidParts test_class{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

int bound_socket(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const mode_t mask = umask(0177);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    umask(mask);
    return fd;
}

// Answers requests on one connection: code 1 succeeds echoing its input, others fail (EIO).
void serve_one_connection(int listener) {
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0)
        return;
    std::uint8_t packet[device_socket::max_packet_size];
    for (;;) {
        const ssize_t got = recv(client, packet, sizeof(packet), 0);
        if (got < 8)
            break;
        const std::uint32_t code = device_socket::get_u32(packet);
        std::uint8_t reply[device_socket::max_packet_size];
        device_socket::put_u32(reply, code == 1 ? 0 : EIO);
        const std::size_t input = static_cast<std::size_t>(got) - 8;
        std::memcpy(reply + 4, packet + 8, input);
        send(client, reply, 4 + (code == 1 ? input : 0), MSG_NOSIGNAL);
    }
    close(client);
}

class DeviceSocketTest : public testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/nolt-devsock-XXXXXX";
        dir = mkdtemp(pattern);
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        if (old != nullptr)
            saved_runtime = old;
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        path = device_socket_path(dir, test_class);
    }
    void TearDown() override {
        if (saved_runtime)
            setenv("XDG_RUNTIME_DIR", saved_runtime->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(dir);
    }

    std::string open_error() {
        auto opened = io->open_device(path.string());
        EXPECT_FALSE(opened);
        return opened ? "" : opened.error().text;
    }

    std::filesystem::path dir;
    std::filesystem::path path;
    std::optional<std::string> saved_runtime;
    std::shared_ptr<DeviceIo> io = new_unix_socket_device_io();
};

TEST_F(DeviceSocketTest, ListsTheSocketAndCarriesRequests) {
    EXPECT_EQ(io->interface_list_size(test_class), 1u); // no socket: an empty list
    EXPECT_EQ(path.filename(), "nolt-device-01020304-0506-0708-090a-0b0c0d0e0f10.sock");

    const int listener = bound_socket(path);
    ASSERT_EQ(listen(listener, 1), 0);
    std::thread server(serve_one_connection, listener);

    auto size = io->interface_list_size(test_class);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, path.string().size() + 2);
    auto list = io->interface_list(test_class, *size);
    ASSERT_TRUE(list);
    EXPECT_EQ(std::string(list->c_str()), path.string());
    EXPECT_EQ(list->back(), '\0');

    {
        auto opened = io->open_device(path.string());
        ASSERT_TRUE(opened) << opened.error().text;
        auto& device = **opened;
        const std::vector<std::uint8_t> input{1, 2, 3, 4, 5};
        auto echoed = device.io_control(1, input, 16);
        ASSERT_TRUE(echoed);
        EXPECT_EQ(*echoed, input);
        auto cut = device.io_control(1, input, 2); // never more than the output size
        ASSERT_TRUE(cut);
        EXPECT_EQ(*cut, (std::vector<std::uint8_t>{1, 2}));
        auto failed = device.io_control(2, {}, 0);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code, EIO);
        EXPECT_EQ(failed.error().text, std::strerror(EIO));
    }
    server.join();
    close(listener);
}

TEST_F(DeviceSocketTest, UntrustedSocketsAreRefused) {
    // Bound, but nobody listens: what a crashed daemon leaves behind.
    const int stale = bound_socket(path);
    EXPECT_EQ(open_error(), "no daemon is listening on " + path.string() + " (a stale socket)");

    chmod(path.c_str(), 0660);
    EXPECT_EQ(open_error(), path.string() + " is open to other users (mode 660)");
    chmod(path.c_str(), 0600);

    chmod(dir.c_str(), 0755);
    EXPECT_EQ(open_error(), dir.string() + " is open to other users (mode 755)");
    chmod(dir.c_str(), 0700);
    close(stale);
    unlink(path.c_str());

    std::filesystem::create_directory(path);
    EXPECT_EQ(open_error(), path.string() + " is not a socket");
}

// A daemon of another user behind a socket file that looks like ours: its credentials give it
// away. Needs root, to run the daemon as another user.
TEST_F(DeviceSocketTest, DaemonOfAnotherUserIsRefused) {
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to start a daemon as another user";
    const int listener = bound_socket(path);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The credentials of the listening process are what a client sees.
        if (setgid(65534) != 0 || setuid(65534) != 0 || listen(listener, 1) != 0)
            _exit(1);
        char one = 1;
        (void)!write(ready[1], &one, 1);
        const int client = accept(listener, nullptr, nullptr);
        char byte;
        (void)!recv(client, &byte, 1, 0);
        _exit(0);
    }
    char one = 0;
    ASSERT_EQ(read(ready[0], &one, 1), 1);
    EXPECT_EQ(open_error(), fmt::format("the daemon on {} runs as user 65534, not as this user (0)",
                                        path.string()));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(listener);
    close(ready[0]);
    close(ready[1]);
}

TEST(DisplayTargetsProperty, ReadsWhatItWritesAndSkipsBrokenLines) {
    const std::vector<x11::DisplayTargetEntry> entries{
        {{4000000000u, -1}, 256, 60, "\\\\.\\DISPLAY2"},
        {{7, 0}, 257, 144, "name with blanks"},
    };
    const std::string text = x11::format_display_targets(entries);
    EXPECT_EQ(text, "4000000000 -1 256 60 \\\\.\\DISPLAY2\n7 0 257 144 name with blanks\n");
    auto parsed = x11::parse_display_targets(text + "1 2 3\nx 0 1 60 n\n1 0 4294967296 60 n\n");
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].adapter, (AdapterId{4000000000u, -1}));
    EXPECT_EQ(parsed[1].monitor_name, "name with blanks");
    EXPECT_EQ(parsed[1].frequency, 144u);
}

} // namespace
} // namespace nolt
