// What a running `quindle --headless` hands to its children and how much it holds for clients
// that stop reading, observed from outside through /proc.
#include <fstream>
#include <set>
#include <string>

#include "SoakSupport.h"
#include "execution/ProcessSpecs.h"
#include "server/SendBudget.h"
#include "server/WsTestClient.h"

namespace quindle::test {
namespace {

using namespace std::chrono_literals;

Action shell(const std::string& id, const std::string& command) {
    Action action;
    action.id = id;
    action.name = id;
    action.icon = "terminal";
    action.color = "#22c55e";
    action.type = ActionType::shell;
    action.command = command;
    return action;
}

/// The soak deck with a few more actions: one listing the shell's descriptors, one printing
/// 3 MB, and one carrying a custom icon of about 200 KB (getMarketplace repeats it).
Profile hygieneProfile() {
    Profile profile = soakProfile("main", "Main");
    profile.actions.push_back(shell("fds", "ls /proc/$$/fd; exit 0"));
    profile.actions.push_back(shell("loud", "head -c 3000000 /dev/zero | tr '\\000' a"));
    Action icon = shell("icon", "true");
    icon.customIcon = "data:image/png;base64," + std::string(200 * 1024, 'A');
    profile.actions.push_back(icon);
    return profile;
}

/// A line of /proc/<pid>/status in KiB ("VmRSS", "VmHWM").
long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

/// Descriptors above 2 of process @p pid that a program it starts would inherit, with what
/// they are; those numbered in @p passedOn (what the test itself hands to quindle) aside.
std::vector<std::string> inheritableDescriptors(pid_t pid, const std::set<int>& passedOn = {}) {
    std::vector<std::string> found;
    const std::string proc = "/proc/" + std::to_string(pid);
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fdinfo")) {
        const std::string fd = entry.path().filename().string();
        if (std::stoi(fd) <= 2 || passedOn.count(std::stoi(fd)) != 0) {
            continue;
        }
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);) {
            // "flags:\t02004002": octal open flags, O_CLOEXEC (02000000) among them when set.
            if (line.rfind("flags:", 0) == 0 &&
                (std::stoul(line.substr(6), nullptr, 8) & 02000000) == 0) {
                std::error_code ec;
                found.push_back(fd + " -> " +
                                std::filesystem::read_symlink(proc + "/fd/" + fd, ec).string());
            }
        }
    }
    return found;
}

TEST(ProcessHygieneTest, AnActionsChildGetsOnlyStandardDescriptorsAndNoneOfOursIsInheritable) {
    SoakHome home({hygieneProfile()});
    HeadlessQuindle quindle(home);
    ASSERT_NE(quindle.port, 0) << quindle.output();

    // The server is listening and holds this connection while the action runs.
    WsTestClient client(quindle.port);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.readType("sync"));
    client.send(R"({"type":"execute","actionId":"fds"})");
    const auto result = client.readType("result", 10s);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->at("message").as_string(), "0\n1\n2\n");

    // Whatever started this test may have left descriptors open for it, and quindle gets
    // them from us: those are not quindle's.
    std::set<int> passedOn;
    for (const auto& line : inheritableDescriptors(::getpid())) {
        passedOn.insert(std::stoi(line));
    }
    EXPECT_EQ(inheritableDescriptors(quindle.pid(), passedOn), std::vector<std::string>{});
}

TEST(ProcessHygieneTest, OutputBeyondOneMebibyteIsCutAndTheReplySaysSo) {
    SoakHome home({hygieneProfile()});
    HeadlessQuindle quindle(home);
    ASSERT_NE(quindle.port, 0) << quindle.output();
    WsTestClient client(quindle.port);
    ASSERT_TRUE(client.readType("sync"));
    client.send(R"({"type":"execute","actionId":"loud"})");
    const auto result = client.readType("result", 30s);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->at("success").as_bool());
    const std::string message(result->at("message").as_string());
    EXPECT_EQ(message, std::string(500, 'a') + "\n" + std::string(kOutputCutMarker));
    std::cout << "peak RSS after 3 MB of output: " << statusKiB(quindle.pid(), "VmHWM") << " KiB\n";
}

// Twenty clients ask for a reply of about 200 KB again and again and never read. Each one
// alone stays under its own 64 MiB, but together they would hold over a gigabyte; the
// server-wide budget drops them, the one behind longest first, and a client that reads is
// never touched.
TEST(ProcessHygieneTest, QueuedBytesOfAllClientsStayBoundedWhenTwentyNeverRead) {
    SoakHome home({hygieneProfile()});
    HeadlessQuindle quindle(home);
    ASSERT_NE(quindle.port, 0) << quindle.output();
    WsTestClient reader(quindle.port);
    ASSERT_TRUE(reader.readType("sync"));

    std::vector<std::unique_ptr<WsTestClient>> silent;
    for (int i = 0; i < 20; ++i) {
        silent.push_back(std::make_unique<WsTestClient>(quindle.port));
        ASSERT_TRUE(silent.back()->connected());
    }
    const long baseline = statusKiB(quindle.pid(), "VmRSS");
    // 500 replies of 200 KB each: 100 MB per client (more than its own 64 MiB), 2 GB in all.
    for (int round = 0; round < 500; ++round) {
        for (auto& client : silent) {
            try {
                client->send(R"({"type":"getMarketplace"})");
            } catch (const std::exception&) {
                // already dropped by the server
            }
        }
    }
    const auto drops = [&] {
        const std::string out = quindle.output();
        std::size_t count = 0;
        for (auto at = out.find("WebSocket: dropping"); at != std::string::npos;
             at = out.find("WebSocket: dropping", at + 1)) {
            ++count;
        }
        return count;
    };
    EXPECT_TRUE(eventually([&] { return drops() >= silent.size(); }, 60s)) << quindle.output();

    const long peak = statusKiB(quindle.pid(), "VmHWM");
    const long budgetKiB = static_cast<long>(SendBudget::kMaxTotalQueuedBytes / 1024);
    std::cout << "RSS before the flood " << baseline << " KiB, peak " << peak << " KiB, budget "
              << budgetKiB << " KiB, drops " << drops() << "\n";
    // The budget counts queued bytes; a dropped client's queue is freed on its own thread a
    // moment later, while the others go on filling theirs, so the peak lies near twice the
    // budget (258 to 280 MiB above the level before in our runs). Without the shared budget
    // each client keeps up to its own 64 MiB: 1.5 GB above the level before, measured.
    EXPECT_LT(peak - baseline, 3 * budgetKiB) << "KiB above the level before";
    EXPECT_NE(quindle.output().find("WebSocket: dropping slow client 127.0.0.1:"),
              std::string::npos);

    reader.send(R"({"type":"ping"})");
    EXPECT_TRUE(reader.readType("pong"));
}

}  // namespace
}  // namespace quindle::test
