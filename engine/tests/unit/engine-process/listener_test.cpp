#include "net/accept_loop.h"
#include "net/tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace nolt::net {
namespace {

using namespace std::chrono_literals;

Socket connect_to(int family, std::uint16_t port) {
    Socket socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (family == AF_INET6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        address.sin6_port = htons(port);
        if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return {};
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return {};
    }
    return socket;
}

// Collects accepted connections.
struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Socket> sockets;

    ConnectionCallback callback() {
        return [this](Socket socket) {
            std::lock_guard guard(mutex);
            sockets.push_back(std::move(socket));
            arrived.notify_all();
        };
    }
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 5s, [&] { return sockets.size() >= count; });
    }
};

TEST(Listener, PortZeroOrATakenPortLetsTheSystemChoose) {
    testing::internal::CaptureStderr();
    auto listener = open_listener(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(listener) << listener.error();
    EXPECT_NE(listener->port, 0);
    EXPECT_EQ(local_port(listener->socket), listener->port);

    auto first = open_listener(0);
    ASSERT_TRUE(first);
    testing::internal::CaptureStderr();
    auto second = open_listener(first->port);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(second->port, first->port);
    EXPECT_EQ(log, fmt::format("[NOLT] info  listen on port {} failed: Address already in use\n",
                               first->port));
}

TEST(Listener, OneSocketServesIpv6AndIpv4) {
    auto listener = open_listener(0);
    ASSERT_TRUE(listener);
    std::uint16_t port = listener->port;
    Inbox inbox;
    auto loop = AcceptLoop::start(std::move(listener->socket), inbox.callback());
    ASSERT_TRUE(loop) << loop.error();
    Socket v4 = connect_to(AF_INET, port);
    Socket v6 = connect_to(AF_INET6, port);
    EXPECT_TRUE(v4.valid());
    EXPECT_TRUE(v6.valid());
    EXPECT_TRUE(inbox.wait_for(2));
    (*loop)->stop();
}

TEST(Listener, QuickRestartGetsItsPortBack) {
    // A closed connection leaves the port in TIME_WAIT on the side that closed first.
    std::uint16_t port = 0;
    {
        auto listener = open_listener(0);
        ASSERT_TRUE(listener);
        port = listener->port;
        Inbox inbox;
        auto loop = AcceptLoop::start(std::move(listener->socket), inbox.callback());
        ASSERT_TRUE(loop);
        Socket client = connect_to(AF_INET, port);
        ASSERT_TRUE(inbox.wait_for(1));
        inbox.sockets.clear(); // the server side closes first
        (*loop)->stop();
    }
    testing::internal::CaptureStderr();
    auto again = open_listener(port);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->port, port) << log;
}

TEST(AcceptLoop, NamesItsThreadAndStops) {
    auto listener = open_listener(0);
    ASSERT_TRUE(listener);
    std::uint16_t port = listener->port;
    std::string name;
    std::mutex mutex;
    std::condition_variable done;
    auto loop = AcceptLoop::start(std::move(listener->socket), [&](Socket) {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        std::lock_guard guard(mutex);
        name = buffer;
        done.notify_all();
    });
    ASSERT_TRUE(loop);
    Socket client = connect_to(AF_INET, port);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, 5s, [&] { return !name.empty(); }));
    }
    EXPECT_EQ(name, "nolt-accept");
    (*loop)->stop();
    // The listener is closed once the loop has stopped.
    EXPECT_FALSE(connect_to(AF_INET, port).valid());
}

} // namespace
} // namespace nolt::net
