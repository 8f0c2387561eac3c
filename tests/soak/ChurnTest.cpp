/*
 * Starts a headless server holding 200 profiles, warms it up, and records its open descriptors and
 * resident memory as a baseline. Then 200 threads each connect, wait for the sync snapshot, rename
 * their own profile and disconnect, for up to three rounds within 15 s. Each thread writes only
 * its own slot of the shared acknowledged vector, and the joins come before any read of it. A
 * fresh client's snapshot, and the profiles file after SIGTERM, must hold exactly the acknowledged
 * names, and descriptors and memory must return near the baseline.
 */
#include <atomic>
#include <thread>

#include "SoakSupport.h"
#include "server/WsTestClient.h"

namespace quindle::test {
namespace {

using namespace std::chrono_literals;

constexpr int kClients = 200;
/// What the server logs when its last client has gone.
constexpr const char* kIdle = "Client disconnected. Total clients: 0";

// Round 0 is the initial name, so a client with no acknowledged rename still matches; client 7 in
// round 2 gives "c7-r2".
std::string nameFor(int client, int round) {
    return "c" + std::to_string(client) + "-r" + std::to_string(round);
}

// 200 clients connect, rename their own profile, and disconnect, over and over for a bounded
// time. Every acknowledged rename must survive the others' concurrent transactions, and the
// server must end with the descriptors and about the memory it started with.
TEST(ChurnTest, ConcurrentEditsAreKeptAndConnectionsLeaveNothingBehind) {
    std::vector<Profile> deck;
    for (int i = 0; i < kClients; ++i) {
        deck.push_back(soakProfile("p" + std::to_string(i), nameFor(i, 0), 0));
    }
    SoakHome home(deck);
    HeadlessQuindle quindle(home);
    ASSERT_NE(quindle.port, 0) << quindle.output();

    // A first client warms up the snapshot cache and the loops before the baseline.
    {
        WsTestClient warmup(quindle.port);
        ASSERT_TRUE(warmup.readType("sync"));
        warmup.close();
    }
    // The baseline is taken only once the server logs that no client is left.
    ASSERT_TRUE(quindle.waitForOutput(kIdle, 10s)) << quindle.output();
    const std::size_t descriptorsBefore = quindle.openDescriptors();
    const long memoryBefore = quindle.residentKiB();

    std::vector<int> acknowledged(kClients, 0);
    std::atomic<int> failures{0};
    std::atomic<int> edits{0};
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    const auto churn = [&](int i) {
        // Past the deadline no new round starts; a client that never got a round keeps 0 and adds
        // no edit, which the edits check catches.
        for (int round = 1; round <= 3 && std::chrono::steady_clock::now() < deadline; ++round) {
            WsTestClient client(quindle.port);
            // A failure ends this client without retrying, so its slot keeps the last round the
            // server confirmed.
            if (!client.connected() || !client.readType("sync", 20s)) {
                ++failures;
                return;
            }
            client.send(boost::json::object{{"type", "renameProfile"},
                                            {"profileId", "p" + std::to_string(i)},
                                            {"name", nameFor(i, round)}});
            if (!client.readType("profileRenamed", 20s)) {
                ++failures;
                return;
            }
            // Set only after the server's profileRenamed reply, so later checks compare against
            // confirmed names.
            acknowledged[static_cast<std::size_t>(i)] = round;
            ++edits;
            client.close();
        }
    };
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            try {
                churn(i);
            } catch (const std::exception& e) {
                ++failures;
                std::cerr << "client " << i << ": " << e.what() << "\n";
            }
        });
    }
    for (auto& t : clients) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
    // Each client's first round must succeed, so at least 200 edits; three rounds cap it at 600.
    EXPECT_GE(edits, kClients) << "every client edited at least once";

    WsTestClient checker(quindle.port);
    const auto snapshot = checker.readType("sync");
    ASSERT_TRUE(snapshot);
    const auto& profiles = snapshot->at("profiles").as_array();
    ASSERT_EQ(profiles.size(), static_cast<std::size_t>(kClients));
    for (int i = 0; i < kClients; ++i) {
        // Index i of the snapshot is expected to be profile "p<i>", the order the deck was built
        // in.
        EXPECT_EQ(profiles[static_cast<std::size_t>(i)].at("name").as_string(),
                  nameFor(i, acknowledged[static_cast<std::size_t>(i)]))
            << "client " << i;
    }
    const auto idleLines = [&] {
        const std::string out = quindle.output();
        std::size_t n = 0;
        // Counted rather than searched for, because the idle line already appeared after the
        // warmup and the churn.
        for (auto at = out.find(kIdle); at != std::string::npos; at = out.find(kIdle, at + 1)) {
            ++n;
        }
        return n;
    };
    // Taken before the checker closes, so a later rise can only come from that close.
    const std::size_t idleBefore = idleLines();
    checker.close();

    // Closed connections are released asynchronously: the server says when the last has gone.
    EXPECT_TRUE(eventually([&] { return idleLines() > idleBefore; }, 10s)) << quindle.output();
    EXPECT_TRUE(eventually([&] { return quindle.openDescriptors() <= descriptorsBefore; }, 10s))
        << "descriptors before " << descriptorsBefore << ", now " << quindle.openDescriptors();
    const long memoryAfter = quindle.residentKiB();
    // Freed heap is not always returned to the system, so "near" allows some slack.
    EXPECT_LE(memoryAfter, memoryBefore + 32 * 1024)
        << "resident KiB before " << memoryBefore << ", after " << memoryAfter;
    RecordProperty("edits", edits.load());
    RecordProperty("rss_before_kib", static_cast<int>(memoryBefore));
    RecordProperty("rss_after_kib", static_cast<int>(memoryAfter));
    std::cout << "churn: " << edits << " edits; descriptors " << descriptorsBefore << " -> "
              << quindle.openDescriptors() << "; RSS " << memoryBefore << " -> " << memoryAfter
              << " KiB\n";

    // The server must exit with status 0 on SIGTERM, and the profiles file it leaves is checked in
    // deck order like the snapshot.
    quindle.process->signal(SIGTERM);
    EXPECT_EQ(quindle.process->wait(), 0);
    std::ifstream saved(home.profilesFile());
    const auto onDisk = decodeProfiles(std::string(std::istreambuf_iterator<char>(saved), {}));
    ASSERT_EQ(onDisk.size(), static_cast<std::size_t>(kClients));
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(onDisk[static_cast<std::size_t>(i)].name,
                  nameFor(i, acknowledged[static_cast<std::size_t>(i)]));
    }
}

}  // namespace
}  // namespace quindle::test
