#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "SoakSupport.h"
#include "server/WsTestClient.h"

namespace quindle::test {
namespace {

using namespace std::chrono_literals;

/// A plain TCP connection to the server that may send some bytes and then goes quiet.
int openQuiet(std::uint16_t port, const std::string& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    if (!bytes.empty() && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// 500 connections that never finish a request (half silent, half stopping inside the
// headers) must not keep a normal client from being served, and the server must close them
// all once its HTTP idle time-out (30 s) has passed.
TEST(SlowConnectionsTest, IdleAndSlowConnectionsDoNotStarveOthersAndAreClosed) {
    SoakHome home({soakProfile("main", "Main")});
    HeadlessQuindle quindle(home);
    ASSERT_NE(quindle.port, 0) << quindle.output();

    std::vector<int> quiet;
    for (int i = 0; i < 500; ++i) {
        const int fd = openQuiet(
            quindle.port, i % 2 == 0 ? std::string() : "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        ASSERT_GE(fd, 0) << "connection " << i;
        quiet.push_back(fd);
    }
    const auto opened = std::chrono::steady_clock::now();

    WsTestClient client(quindle.port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.readType("sync"));
    client.send(R"({"type":"ping"})");
    EXPECT_TRUE(client.readType("pong"));
    client.send(R"({"type":"execute","actionId":"main-true-0"})");
    const auto result = client.readType("result", 10s);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->at("success").as_bool()) << boost::json::serialize(*result);
    const std::string page =
        rawExchange(quindle.port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0U) << page.substr(0, 200);

    // Every quiet connection must see the server close it.
    std::vector<pollfd> waiting;
    for (const int fd : quiet) {
        waiting.push_back({fd, POLLIN, 0});
    }
    std::size_t closed = 0;
    const auto deadline = opened + 45s;
    while (closed < quiet.size() && std::chrono::steady_clock::now() < deadline) {
        ::poll(waiting.data(), waiting.size(), 500);
        for (auto& p : waiting) {
            if (p.fd >= 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char byte = 0;
                if (::recv(p.fd, &byte, 1, MSG_DONTWAIT) <= 0) {
                    ::close(p.fd);
                    p.fd = -p.fd - 1;  // poll ignores negative descriptors
                    ++closed;
                }
            }
        }
    }
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
    EXPECT_EQ(closed, quiet.size()) << "closed by the server within 45 s";
    EXPECT_GE(seconds, 25.0) << "closed by the idle time-out, not at once";
    std::cout << "slow connections: " << closed << " closed after " << seconds << " s\n";
    for (auto& p : waiting) {
        if (p.fd >= 0) {
            ::close(p.fd);
        }
    }

    // The normal client was never idle long enough to be dropped.
    client.send(R"({"type":"ping"})");
    EXPECT_TRUE(client.readType("pong"));
}

}  // namespace
}  // namespace quindle::test
