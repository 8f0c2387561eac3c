#include <atomic>
#include <random>
#include <thread>

#include "SoakSupport.h"
#include "server/WsTestClient.h"

namespace quindle::test {
namespace {

using namespace std::chrono_literals;

std::string savedName(const SoakHome& home) {
    std::ifstream file(home.profilesFile());
    const auto profiles = decodeProfiles(std::string(std::istreambuf_iterator<char>(file), {}));
    return profiles.at(0).name;
}

// quindle is killed with SIGKILL in the middle of a burst of saves, 50 times. Each time
// profiles.json must decode, and hold either the last acknowledged rename, the one in flight,
// or (when none was acknowledged) the state before the burst.
TEST(KillDuringSavesTest, ProfilesStayWholeAcrossSigkill) {
    auto profile = soakProfile("main", "start", 40);
    // A large custom icon makes every save long enough for kills to land inside writes.
    profile.actions.front().customIcon = "data:image/png;base64," + std::string(200 * 1024, 'A');
    SoakHome home({profile});
    std::mt19937 random(12345);

    for (int run = 1; run <= 50; ++run) {
        const std::string before = savedName(home);
        HeadlessQuindle quindle(home);
        ASSERT_NE(quindle.port, 0) << quindle.output();

        std::atomic<int> acknowledged{0};
        std::atomic<int> sent{0};
        std::thread editor([&] {
            // Every step may fail once the server is gone (refused, reset): the burst ends.
            try {
                WsTestClient client(quindle.port);
                if (!client.connected() || !client.readType("sync")) {
                    return;
                }
                for (int k = 1;; ++k) {
                    sent = k;
                    client.send(boost::json::object{
                        {"type", "renameProfile"},
                        {"profileId", "main"},
                        {"name", "s" + std::to_string(run) + "-" + std::to_string(k)}});
                    if (!client.readType("profileRenamed", 5s)) {
                        return;
                    }
                    acknowledged = k;
                }
            } catch (const std::exception&) {
            }
        });
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 150)(random)));
        quindle.process->signal(SIGKILL);
        EXPECT_EQ(quindle.process->wait(), -SIGKILL);
        editor.join();

        std::string name;
        ASSERT_NO_THROW(name = savedName(home))
            << "run " << run << ": profiles.json does not decode";
        const std::string prefix = "s" + std::to_string(run) + "-";
        const int last = acknowledged;
        std::vector<std::string> allowed{prefix + std::to_string(last),
                                         prefix + std::to_string(last + 1)};
        if (last == 0) {
            allowed[0] = before;
        }
        EXPECT_TRUE(name == allowed[0] || name == allowed[1])
            << "run " << run << ": on disk \"" << name << "\", acknowledged " << last << ", sent "
            << sent;
    }
    // Killed writes may leave their temporary files behind, but never a second document.
    std::size_t documents = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home.configFolder())) {
        documents += entry.path().filename() == "profiles.json" ? 1 : 0;
    }
    EXPECT_EQ(documents, 1U);
}

}  // namespace
}  // namespace quindle::test
