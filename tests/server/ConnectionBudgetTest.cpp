#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "CapturedLog.h"
#include "NetworkNamespace.h"
#include "ServerFixture.h"
#include "server/ConnectionBudget.h"

namespace quindle::test {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// --- The budget's rules ------------------------------------------------------------------

TEST(ConnectionBudgetRulesTest, EachAddressOutsideLoopbackHoldsAtMostItsLimit) {
    ConnectionBudget budget(2, 100);
    struct Step {
        const char* peer;
        bool accepted;
    };
    const Step steps[] = {
        {"10.0.0.5", true},
        {"10.0.0.5", true},
        {"10.0.0.5", false},
        {"::ffff:10.0.0.5", false},  // the same peer through a dual-stack socket
        {"10.0.0.6", true},
        {"2001:db8::1", true},
        {"2001:db8::1", true},
        {"2001:db8::1", false},
        {"2001:db8::2", true},  // IPv6 peers count per address
        {"127.0.0.1", true},    // loopback: the tunnel and the desktop, never refused
        {"127.0.0.1", true},
        {"127.0.0.1", true},
        {"::1", true},
        {"::1", true},
        {"::1", true},
        {"::ffff:127.0.0.1", true},
    };
    std::vector<std::unique_ptr<ConnectionBudget::Place>> places;
    for (const auto& step : steps) {
        auto opened = budget.open(make_address(step.peer), nullptr);
        EXPECT_EQ(opened.place != nullptr, step.accepted) << step.peer;
        EXPECT_EQ(opened.dropped, 0U) << step.peer;
        places.push_back(std::move(opened.place));
    }
    EXPECT_EQ(budget.openFrom(make_address("10.0.0.5")), 2U);
    EXPECT_EQ(budget.openFrom(make_address("127.0.0.1")), 0U);
    EXPECT_EQ(budget.unadmitted(), 13U) << "loopback connections count toward the total";

    // An admitted connection still counts for its peer; a closed one frees its place.
    places[0]->admit();
    EXPECT_FALSE(budget.open(make_address("10.0.0.5"), nullptr).place);
    places[0].reset();
    EXPECT_EQ(budget.openFrom(make_address("10.0.0.5")), 1U);
    EXPECT_TRUE(budget.open(make_address("10.0.0.5"), nullptr).place);
    places.clear();
    EXPECT_EQ(budget.unadmitted(), 0U);
    EXPECT_EQ(budget.openFrom(make_address("2001:db8::1")), 0U);
}

TEST(ConnectionBudgetRulesTest, AFullTotalDropsTheConnectionWaitingLongestAndNotAdmittedOnes) {
    ConnectionBudget budget(32, 3);
    std::vector<int> drops(6, 0);
    std::vector<std::unique_ptr<ConnectionBudget::Place>> places;
    auto open = [&](const char* peer) {
        const std::size_t index = places.size();
        // Reading the budget from the drop function fails (deadlocks) if it were called
        // under the budget's lock.
        auto opened = budget.open(make_address(peer), [&, index] {
            ++drops[index];
            EXPECT_LE(budget.unadmitted(), 3U);
        });
        places.push_back(std::move(opened.place));
        return opened.dropped;
    };
    EXPECT_EQ(open("127.0.0.1"), 0U);  // 0
    EXPECT_EQ(open("10.0.0.7"), 0U);   // 1
    EXPECT_EQ(open("127.0.0.1"), 0U);  // 2
    places[1]->admit();                // admitted: no longer waiting, never dropped
    EXPECT_EQ(open("127.0.0.1"), 0U);  // 3
    EXPECT_EQ(drops, (std::vector<int>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(open("127.0.0.1"), 1U);  // 4 takes the place of 0
    EXPECT_EQ(drops, (std::vector<int>{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(open("10.0.0.8"), 1U);  // 5 takes the place of 2
    EXPECT_EQ(drops, (std::vector<int>{1, 0, 1, 0, 0, 0}));
    EXPECT_EQ(budget.unadmitted(), 3U);

    // A dropped connection that closes later, or is admitted in the meantime, changes nothing
    // more; it counts for its peer until it is gone.
    places[0]->admit();
    places[0].reset();
    places[2].reset();
    EXPECT_EQ(budget.unadmitted(), 3U);
    EXPECT_EQ(budget.openFrom(make_address("10.0.0.7")), 1U);
    places[1].reset();
    EXPECT_EQ(budget.openFrom(make_address("10.0.0.7")), 0U);
    places[3].reset();
    EXPECT_EQ(budget.unadmitted(), 2U);
    EXPECT_EQ(drops, (std::vector<int>{1, 0, 1, 0, 0, 0}));
}

TEST(ConnectionBudgetRulesTest, ConnectionsOnManyThreadsLeaveTheCountsBalanced) {
    ConnectionBudget budget(4, 16);
    std::atomic<std::size_t> over{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::unique_ptr<ConnectionBudget::Place>> held;
            for (int i = 0; i < 2000; ++i) {
                const std::string peer =
                    i % 3 == 0 ? "127.0.0.1"
                               : "10.1." + std::to_string(t) + "." + std::to_string(i % 5);
                auto opened = budget.open(make_address(peer), [] {});
                if (budget.unadmitted() > 16) {
                    ++over;
                }
                if (opened.place && i % 4 == 0) {
                    opened.place->admit();
                }
                if (opened.place) {
                    held.push_back(std::move(opened.place));
                }
                if (held.size() > 8) {
                    held.erase(held.begin(), held.begin() + 4);
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(over.load(), 0U);
    EXPECT_EQ(budget.unadmitted(), 0U);
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(budget.openFrom(
                          make_address("10.1." + std::to_string(t) + "." + std::to_string(i))),
                      0U);
        }
    }
}

// --- The server keeping to it ------------------------------------------------------------

/// Connects @p fd to @p address:@p port; false when that failed.
bool connectSocket(int fd, std::uint16_t port, const std::string& address) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    return fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

/// A new loopback connection to @p port, left open; -1 when it could not be made.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!connectSocket(fd, port, "127.0.0.1")) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/// True when the server closes @p fd within @p limit (the peer sees the end or a reset).
bool closedWithin(int fd, std::chrono::milliseconds limit) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(limit.count())) != 1) {
        return false;
    }
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

bool stillOpen(int fd) {
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, 0) == 0;
}

/// Closes the descriptors it holds when the test ends, however it ends.
struct Sockets {
    ~Sockets() {
        for (const int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    int add(int fd) {
        fds.push_back(fd);
        return fd;
    }
    std::vector<int> fds;
};

class ConnectionBudgetServerTest : public ServerFixture {
  protected:
    void SetUp() override {}
    void customize(ServerServices& services) override {
        services.maxConnectionsPerPeer = maxPerPeer;
        services.maxUnadmittedConnections = maxWaiting;
        services.connectionReportPeriod = 200ms;
    }
    std::size_t unadmitted() const { return server->connectionBudget().unadmitted(); }

    std::size_t maxPerPeer = 2;
    std::size_t maxWaiting = 3;
    Sockets sockets;
};

TEST_F(ConnectionBudgetServerTest, NewConnectionsTakeThePlacesOfTheOnesWaitingLongest) {
    startServer();
    auto owner = connect();  // admitted: never counted among the waiting, never dropped
    std::vector<int> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(sockets.add(connectTo(port())));
    }
    ASSERT_TRUE(eventually([&] { return unadmitted() == 3; }));

    captureLog();
    std::vector<int> burst;
    for (int i = 0; i < 3; ++i) {
        burst.push_back(sockets.add(connectTo(port())));
    }
    for (const int fd : waiting) {
        EXPECT_TRUE(closedWithin(fd, 2s));
    }
    for (const int fd : burst) {
        EXPECT_TRUE(stillOpen(fd));
    }
    // Proves an absence over two report periods and more: one line for the burst, not two.
    std::this_thread::sleep_for(500ms);
    const std::string log = capturedLog();
    EXPECT_EQ(occurrences(log, "too many connections"), 1U) << log;
    EXPECT_NE(log.find("WebSocket server: too many connections; dropped 3 in the last 200 ms (3 "
                       "waiting longest for admission, to make room)"),
              std::string::npos)
        << log;

    // The owner opening the page gets it: the half-open connections make room.
    const std::string page =
        rawExchange(port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0U) << page.substr(0, 200);
    EXPECT_TRUE(closedWithin(burst[0], 2s));
    EXPECT_TRUE(stillOpen(burst[1]));
    owner->send(R"({"type":"ping"})");
    EXPECT_TRUE(owner->readType("pong"));
    EXPECT_TRUE(eventually([&] { return unadmitted() == 2; })) << "the page's connection left";
}

TEST_F(ConnectionBudgetServerTest, AnAddressOnTheNetworkIsHeldToItsLimitButLoopbackIsNot) {
    NetworkNamespace network;
    if (!network.ready()) {
        GTEST_SKIP() << "a network namespace cannot be made here (needs root and iproute2)";
    }
    maxWaiting = 100;
    startServer();
    const auto peer = make_address(network.peerAddress());
    auto inside = network.socketsInside(4);
    for (const int fd : inside) {
        ASSERT_GE(fd, 0);
        sockets.add(fd);
    }
    ASSERT_TRUE(connectSocket(inside[0], port(), network.hostAddress()));
    ASSERT_TRUE(connectSocket(inside[1], port(), network.hostAddress()));
    ASSERT_TRUE(eventually([&] { return server->connectionBudget().openFrom(peer) == 2; }));
    ASSERT_TRUE(connectSocket(inside[2], port(), network.hostAddress()));
    EXPECT_TRUE(closedWithin(inside[2], 2s)) << "over the limit: closed at once";
    EXPECT_TRUE(stillOpen(inside[0]));
    EXPECT_TRUE(stillOpen(inside[1]));

    for (int i = 0; i < 4; ++i) {
        sockets.add(connectTo(port()));
    }
    EXPECT_TRUE(eventually([&] { return unadmitted() == 6; }));
    for (std::size_t i = inside.size(); i < sockets.fds.size(); ++i) {
        EXPECT_TRUE(stillOpen(sockets.fds[i])) << "loopback connection " << i;
    }

    // A peer that closes one of its connections may open another.
    ::close(inside[0]);
    sockets.fds[0] = -1;
    ASSERT_TRUE(eventually([&] { return server->connectionBudget().openFrom(peer) == 1; }));
    ASSERT_TRUE(connectSocket(inside[3], port(), network.hostAddress()));
    EXPECT_TRUE(eventually([&] { return server->connectionBudget().openFrom(peer) == 2; }));
    EXPECT_TRUE(stillOpen(inside[3]));
}

/// Lowers the soft descriptor limit so that no descriptor is left, and puts it back.
class DescriptorsUsedUp {
  public:
    DescriptorsUsedUp() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        }
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(highest) + 1;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        // Every hole below the limit filled: the next descriptor anyone asks for is refused.
        for (int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0); fd >= 0;
             fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0)) {
            fillers_.push_back(fd);
        }
    }
    ~DescriptorsUsedUp() { restore(); }
    void restore() {
        for (const int fd : fillers_) {
            ::close(fd);
        }
        fillers_.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

  private:
    rlimit saved_{};
    std::vector<int> fillers_;
};

double processCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST_F(ConnectionBudgetServerTest, OutOfDescriptorsConnectionsAreClosedAtOnceWithoutSpinning) {
    maxWaiting = 100;
    startServer();
    auto owner = connect();
    std::vector<int> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(sockets.add(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)));
    }
    captureLog();
    std::vector<bool> closed;
    double cpu = 0;
    {
        DescriptorsUsedUp usedUp;
        std::vector<bool> connected;
        for (const int fd : clients) {
            connected.push_back(connectSocket(fd, port(), "127.0.0.1"));
        }
        for (std::size_t i = 0; i < clients.size(); ++i) {
            closed.push_back(connected[i] && closedWithin(clients[i], 2s));
        }
        // With nothing left in the queue the accepting thread sleeps; an accept that failed
        // without taking the connection would wake it again at once, for the whole wait.
        const double before = processCpuSeconds();
        std::this_thread::sleep_for(500ms);
        cpu = processCpuSeconds() - before;
    }
    EXPECT_EQ(closed, std::vector<bool>(4, true));
    EXPECT_LT(cpu, 0.25) << "CPU seconds used in 0.5 s while out of descriptors";

    // Descriptors back: connections are served again, and the admitted one never noticed.
    auto later = connect();
    later->send(R"({"type":"ping"})");
    EXPECT_TRUE(later->readType("pong"));
    owner->send(R"({"type":"ping"})");
    EXPECT_TRUE(owner->readType("pong"));

    // Proves an absence over more than a report period: no second line for the same drops
    // (the capture cannot be read while it runs, so the line itself is checked after it).
    std::this_thread::sleep_for(300ms);
    const std::string log = capturedLog();
    EXPECT_EQ(log.find("accept failed"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, "too many connections"), 1U) << log;
    EXPECT_NE(log.find("too many connections; dropped 4 in the last 200 ms (4 while out of "
                       "descriptors)"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace quindle::test
