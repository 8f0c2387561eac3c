#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "SoakSupport.h"
#include "server/NetworkNamespace.h"
#include "server/WsTestClient.h"

namespace quindle::test {
namespace {

using namespace std::chrono_literals;

constexpr int kPeers = 16;
constexpr int kPerPeer = 40;  // 8 past the per-address limit of 32
const std::string kHalfRequest = "GET / HTTP/1.1\r\nHost: 10.213.0.1\r\n";

/// CPU seconds (user and system) that process @p pid has used.
double cpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14; ++i) {
        fields >> field;  // fields 3 to 13: state to cmajflt
    }
    double user = 0;
    double system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

/// One connection of the flood: from which peer, and its descriptor (-1 once closed here).
struct FloodSocket {
    int peer = 0;
    int fd = -1;
};

/// Connections from inside the namespace that send half a request and then hold on.
class Flood {
  public:
    Flood(const NetworkNamespace& network, std::uint16_t port) : network_(network), port_(port) {}
    ~Flood() {
        for (auto& socket : sockets_) {
            if (socket.fd >= 0) {
                ::close(socket.fd);
            }
        }
    }

    /// Opens @p perPeer connections from each of the peers' addresses.
    void open(int perPeer) {
        for (int peer = 0; peer < kPeers; ++peer) {
            for (const int fd : network_.socketsInside(perPeer)) {
                sockets_.push_back({peer, fd});
                connect(sockets_.back());
            }
        }
    }

    /// Closes here the connections the server has closed; returns how many are still open,
    /// in all and per peer.
    std::pair<std::size_t, std::map<int, std::size_t>> settle() {
        std::size_t open = 0;
        std::map<int, std::size_t> perPeer;
        for (auto& socket : sockets_) {
            if (socket.fd < 0) {
                continue;
            }
            pollfd wait{socket.fd, POLLIN, 0};
            char byte = 0;
            if (::poll(&wait, 1, 0) == 1 && ::recv(socket.fd, &byte, 1, MSG_DONTWAIT) <= 0) {
                ::close(socket.fd);
                socket.fd = -1;
                continue;
            }
            ++open;
            ++perPeer[socket.peer];
        }
        return {open, perPeer};
    }

    /// Connections the server has seen (made, not necessarily kept).
    std::size_t made() const { return made_; }

  private:
    void connect(FloodSocket& socket) {
        if (socket.fd < 0) {
            return;
        }
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, network_.peerAddress(socket.peer).c_str(), &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        ::inet_pton(AF_INET, network_.hostAddress().c_str(), &to.sin_addr);
        const timeval limit{2, 0};
        ::setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::bind(socket.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(socket.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(socket.fd);
            socket.fd = -1;
            return;
        }
        ++made_;
        // The server may already have closed it; a failed send changes nothing.
        [[maybe_unused]] const auto sent =
            ::send(socket.fd, kHalfRequest.data(), kHalfRequest.size(), MSG_NOSIGNAL);
    }

    const NetworkNamespace& network_;
    std::uint16_t port_;
    std::vector<FloodSocket> sockets_;
    std::size_t made_ = 0;
};

// The red-team case: half-open connections from many LAN addresses against a small descriptor
// limit. The owner on loopback still gets the page, a WebSocket and a working action, `quindle
// pair` still answers, the flood is held to its limits, the log gets one line for it, and the
// server does not spin. Costs about 5 s.
TEST(ConnectionFloodTest, AFloodFromTheNetworkDoesNotKeepTheOwnerOut) {
    NetworkNamespace network(kPeers);
    if (!network.ready()) {
        GTEST_SKIP() << "a network namespace cannot be made here (needs root and iproute2)";
    }
    SoakHome home({soakProfile("main", "Main")});
    // No runtime folder: the control socket goes to this home's state folder.
    HeadlessQuindle quindle(home, {"env", "XDG_RUNTIME_DIR=", "prlimit", "--nofile=256:256"});
    ASSERT_NE(quindle.port, 0) << quindle.output();
    EXPECT_NE(quindle.output().find("WebSocket server: at most 128 connections may wait for "
                                    "admission (the descriptor limit is 256)"),
              std::string::npos)
        << quindle.output();
    const std::size_t descriptorsAtStart = quindle.openDescriptors();
    const std::size_t logLinesBefore = occurrences(quindle.output(), "\n");
    const double cpuBefore = cpuSeconds(quindle.pid());
    const auto floodStarted = std::chrono::steady_clock::now();

    Flood flood(network, quindle.port);
    flood.open(kPerPeer);

    // While the flood goes on (new half-open connections every 50 ms), the owner comes in.
    std::atomic<bool> flooding{true};
    std::thread more([&] {
        while (flooding) {
            flood.open(1);
            std::this_thread::sleep_for(50ms);
        }
    });
    const std::string page =
        rawExchange(quindle.port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0U) << page.substr(0, 200);
    {
        WsTestClient owner(quindle.port);
        ASSERT_TRUE(owner.connected());
        ASSERT_TRUE(owner.readType("sync"));
        owner.send(R"({"type":"execute","actionId":"main-true-0"})");
        const auto result = owner.readType("result", 10s);
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->at("success").as_bool()) << boost::json::serialize(*result);
    }
    auto environment = home.environment();
    environment.push_back("XDG_RUNTIME_DIR=");
    ChildProcess pair(QUINDLE_BINARY, {"pair"}, environment);
    EXPECT_EQ(pair.wait(), 0) << pair.output();
    EXPECT_NE(pair.output().find("Pairing code: "), std::string::npos) << pair.output();
    flooding = false;
    more.join();
    const std::size_t descriptorsInFlood = quindle.openDescriptors();

    // The flood is held to its limits: 32 per address, 128 waiting in all.
    std::size_t open = 0;
    std::map<int, std::size_t> perPeer;
    EXPECT_TRUE(eventually(
        [&] {
            std::tie(open, perPeer) = flood.settle();
            return open <= 128;
        },
        2s))
        << open << " flood connections still open";
    EXPECT_GT(open, 0U);
    for (const auto& [peer, count] : perPeer) {
        EXPECT_LE(count, 32U) << network.peerAddress(peer);
    }

    // Held quietly for a second: a server that spins would use about as much CPU as time.
    std::this_thread::sleep_for(1s);
    const double cpu = cpuSeconds(quindle.pid()) - cpuBefore;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStarted).count();
    EXPECT_LT(cpu, elapsed / 2) << cpu << " CPU seconds in " << elapsed << " s of flood";

    const std::string during = quindle.output();
    EXPECT_EQ(during.find("accept failed"), std::string::npos) << during;
    EXPECT_LE(occurrences(during, "too many connections"), 1U) << during;
    const std::size_t newLines = occurrences(during, "\n") - logLinesBefore;
    EXPECT_LT(newLines, 60U) << during;

    quindle.process->signal(SIGTERM);
    EXPECT_EQ(quindle.process->wait(), 0);
    const std::string output = quindle.output();
    EXPECT_EQ(occurrences(output, "too many connections"), 1U)
        << "the burst is summed up once, at the latest when the server stops\n"
        << output;
    std::smatch dropped;
    ASSERT_TRUE(
        std::regex_search(output, dropped, std::regex("too many connections; dropped (\\d+)")))
        << output;
    EXPECT_GE(std::stoul(dropped[1]), flood.made() - 128);
    std::cout << "flood: " << flood.made() << " connections from " << kPeers << " addresses, "
              << open << " held at the end; descriptors " << descriptorsAtStart << " at start, "
              << descriptorsInFlood << " in the flood; " << cpu << " CPU seconds in " << elapsed
              << " s; " << newLines << " log lines\n"
              << output.substr(output.find("WebSocket server: too many")).substr(0, 300) << "\n";
}

}  // namespace
}  // namespace quindle::test
