// Budgets that keep one client, or many, from taking the server's memory or threads, and log
// lines that outside text cannot break into several.
#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>
#include <sstream>
#include <thread>

#include "CapturedLog.h"
#include "ServerFixture.h"
#include "TextLines.h"
#include "platform/AtomicFile.h"
#include "platform/ProcessLauncher.h"
#include "server/Replies.h"
#include "server/SendBudget.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

using test::shellAction;

/// Actions that hold their slot until the test opens the gate.
struct Gate {
    std::atomic<int> started{0};
    std::atomic<bool> open{false};
};

// The gate of the running test. A plain function rather than a lambda holding it: g++ 12
// reports a false mismatched new/delete when a coroutine is inlined into a lambda.
std::shared_ptr<Gate> currentGate;

class LimitsTest : public test::ServerFixture {
  protected:
    void customize(ServerServices& services) override {
        currentGate = gate_;
        services.executeAction = held;
        services.testAction = held;
    }

// g++ 12 warns that a coroutine frame is freed by a mismatched operator delete when it inlines
// this function's frame allocation; Asio allocates and frees the frame with its own pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
    static boost::asio::awaitable<std::string> held(Action action) {
        if (action.command != "gate") {
            co_return co_await runStandIn(std::move(action));
        }
        const std::shared_ptr<Gate> gate = currentGate;
        gate->started.fetch_add(1);
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        while (!gate->open.load()) {
            timer.expires_after(5ms);
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        co_return "released";
    }
#pragma GCC diagnostic pop

    void addActions(std::vector<Action> actions) {
        auto profiles = config->loadProfiles();
        for (auto& a : actions) {
            profiles[0].actions.push_back(std::move(a));
        }
        config->saveProfiles(profiles);
    }

    /// A client from @p address, which the server takes for another computer on the local
    /// network (pairing is off, so the address is what tells devices apart).
    std::unique_ptr<test::WsTestClient> connectFrom(const std::string& address) {
        test::WsClientOptions options;
        options.localAddress = address;
        auto client = std::make_unique<test::WsTestClient>(port(), std::move(options));
        EXPECT_TRUE(client->connected());
        EXPECT_TRUE(client->readType("sync"));
        return client;
    }

    bool waitForStarted(int count) {
        for (int i = 0; i < 1000 && gate_->started.load() < count; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return gate_->started.load() == count;
    }

    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(LimitsTest, RepliesRepeatOnlyAShortPrefixOfWhatTheyName) {
    auto client = connect();
    const std::string huge(250 * 1024, 'x');
    const std::string shown = std::string(kMaxEchoedCharacters, 'x') + "...";
    const std::pair<std::string, std::string> table[] = {
        {R"({"type":")" + huge + "\"}", "Unknown type: " + shown},
        {R"({"type":"execute","actionId":")" + huge + "\"}", "Action not found: " + shown},
        // Short names are repeated whole.
        {R"({"type":"Ping"})", "Unknown type: Ping"},
        {R"({"type":")" + std::string(kMaxEchoedCharacters, 'y') + "\"}",
         "Unknown type: " + std::string(kMaxEchoedCharacters, 'y')},
    };
    for (const auto& [request, message] : table) {
        client->send(request);
        const auto reply = client->read();
        ASSERT_TRUE(reply) << request.substr(0, 40);
        EXPECT_EQ(json::parse(*reply).at("message").as_string(), message);
        EXPECT_LT(reply->size(), 200U);
    }
}

TEST_F(LimitsTest, AForgedLineBreakInAMessageDoesNotForgeALogLine) {
    auto client = connect();
    test::captureLog();
    // A line break inside the type (a JSON escape the parser turns into a real one), and raw
    // control characters in text that is not JSON at all (traced as received).
    client->send(R"({"type":"ping\nQuindle started successfully!"})");
    ASSERT_TRUE(client->read());
    client->send("nonsense\nQuindle started successfully!\r\x1b[2J");
    ASSERT_TRUE(client->read());
    const std::string console = test::capturedLog();
    debugLog.flush();
    std::string trace;
    ASSERT_FALSE(readWholeFile(debugLog.path(), trace));

    for (const auto& line : test::lines(console)) {
        EXPECT_FALSE(line.starts_with("Quindle started")) << line;
    }
    EXPECT_NE(console.find("Handling message type: ping\\nQuindle started successfully!"),
              std::string::npos)
        << console;
    for (const auto& line : test::lines(trace)) {
        // Every line of the trace is one event with its time stamp.
        EXPECT_EQ(line.substr(19, 8), " +0000: ") << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
    EXPECT_NE(trace.find("Received text: nonsense\\nQuindle started successfully!\\r\\x1b[2J\n"),
              std::string::npos)
        << trace;
}

TEST_F(LimitsTest, AtMostSixteenActionsRunAtOnceAcrossAllClients) {
    addActions({shellAction("gate", "gate"), shellAction("quick", "echo:quick")});
    constexpr auto kShare = ActionSlots::kMaxRunningActionsPerDevice;
    static_assert(2 * kShare == ActionSlots::kMaxRunningActions);
    auto phone = connectFrom("127.0.0.2");
    auto tablet = connectFrom("127.0.0.3");
    auto laptop = connectFrom("127.0.0.4");
    for (std::size_t i = 0; i < kShare; ++i) {
        phone->send(R"({"type":"execute","actionId":"gate"})");
        tablet->send(R"({"type":"execute","actionId":"gate"})");
    }
    ASSERT_TRUE(waitForStarted(static_cast<int>(ActionSlots::kMaxRunningActions)));

    // Every slot is taken: a third device's action and a test run are refused at once.
    laptop->send(R"({"type":"execute","actionId":"quick"})");
    auto refused = json::parse(*laptop->read()).as_object();
    EXPECT_EQ(refused.at("type"), "result");
    EXPECT_EQ(refused.at("actionId"), "quick");
    EXPECT_EQ(refused.at("success"), false);
    EXPECT_EQ(refused.at("message"), "Too many actions are running");
    laptop->send(
        R"({"type":"testAction","action":{"name":"T","type":"shell","command":"echo:t"}})");
    EXPECT_EQ(*laptop->read(),
              R"({"type":"testResult","success":false,"message":"Too many actions are running"})");
    EXPECT_EQ(gate_->started.load(), static_cast<int>(ActionSlots::kMaxRunningActions));

    // Once they have replied, their slots are free again.
    gate_->open.store(true);
    for (auto* client : {phone.get(), tablet.get()}) {
        for (std::size_t i = 0; i < kShare; ++i) {
            const auto reply = client->readType("result");
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->at("message"), "released");
        }
    }
    laptop->send(R"({"type":"execute","actionId":"quick"})");
    EXPECT_EQ(json::parse(*laptop->read()).at("message"), "quick");
}

TEST_F(LimitsTest, OneDeviceRunsAtMostEightActionsAndAnotherStillGetsASlot) {
    addActions({shellAction("gate", "gate"), shellAction("quick", "echo:quick")});
    constexpr int kShare = static_cast<int>(ActionSlots::kMaxRunningActionsPerDevice);
    auto phone = connectFrom("127.0.0.2");
    for (int i = 0; i < kShare; ++i) {
        phone->send(R"({"type":"execute","actionId":"gate"})");
    }
    ASSERT_TRUE(waitForStarted(kShare));

    // The ninth is refused, on this connection or on another one from the same device.
    auto phoneAgain = connectFrom("127.0.0.2");
    phoneAgain->send(R"({"type":"execute","actionId":"gate"})");
    const auto refused = json::parse(*phoneAgain->read()).as_object();
    EXPECT_EQ(refused, (json::object{{"type", "result"},
                                     {"actionId", "gate"},
                                     {"success", false},
                                     {"message", "This device already has 8 actions running"}}));
    phone->send(R"({"type":"testAction","action":{"name":"T","type":"shell","command":"echo:t"}})");
    EXPECT_EQ(phone->readType("testResult"),
              (json::object{{"type", "testResult"},
                            {"success", false},
                            {"message", "This device already has 8 actions running"}}));

    // Another device's action runs beside the phone's eight.
    auto tablet = connectFrom("127.0.0.3");
    tablet->send(R"({"type":"execute","actionId":"gate"})");
    ASSERT_TRUE(waitForStarted(kShare + 1));
    tablet->send(R"({"type":"execute","actionId":"quick"})");
    const auto quick = tablet->readType("result");
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->at("message"), "quick");

    gate_->open.store(true);
    for (int i = 0; i < kShare; ++i) {
        const auto reply = phone->readType("result");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->at("message"), "released");
    }
    const auto released = tablet->readType("result");
    ASSERT_TRUE(released);
    EXPECT_EQ(released->at("message"), "released");
    // With its actions done, the phone's share is its own again.
    phoneAgain->send(R"({"type":"execute","actionId":"quick"})");
    EXPECT_EQ(json::parse(*phoneAgain->read()).at("message"), "quick");
}

TEST(ResultPreviewTest, ACutOutputKeepsItsMarkerInTheReply) {
    const std::string marker(kOutputCutMarker);
    const std::string cut = std::string(2000, 'a') + "\n" + marker + "\n";
    struct Case {
        std::string result;
        std::string preview;
    };
    const std::vector<Case> cases{
        {"short", "short"},
        {std::string(600, 'b'), std::string(500, 'b')},
        {cut, std::string(500, 'a') + "\n" + marker},
        // A short cut output already shows its marker.
        {"x\n" + marker + "\n", "x\n" + marker + "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resultPreview(c.result, 500), c.preview) << c.result.substr(0, 20);
    }
}

TEST(SendBudgetTest, PastTheTotalTheClientBehindLongestIsDroppedFirst) {
    SendBudget budget(100);
    std::vector<std::string> dropped;
    auto open = [&](const std::string& name) {
        return budget.open(name, [&dropped, name] { dropped.push_back(name); });
    };
    // Texts are told apart by their address only.
    char texts[16] = {};
    auto a = open("a");
    auto b = open("b");
    auto c = open("c");

    test::captureLog();
    EXPECT_TRUE(a->charge(&texts[0], 30));  // a falls behind first
    EXPECT_TRUE(b->charge(&texts[1], 30));
    EXPECT_TRUE(c->charge(&texts[2], 30));
    EXPECT_EQ(budget.totalBytes(), 90U);
    a->releaseOldest();                     // a catches up: it is no longer behind at all
    EXPECT_TRUE(a->charge(&texts[3], 30));  // ...and falls behind again, now the latest
    EXPECT_TRUE(dropped.empty());

    EXPECT_TRUE(c->charge(&texts[4], 20));  // 110 > 100: b has been behind longest
    EXPECT_EQ(dropped, std::vector<std::string>{"b"});
    EXPECT_EQ(budget.totalBytes(), 80U);
    EXPECT_FALSE(b->charge(&texts[5], 1)) << "a dropped client queues nothing more";
    b->releaseAll();  // its texts were already forgotten
    EXPECT_EQ(budget.totalBytes(), 80U);

    // One charge can take several: here c, then a, and the charger itself last.
    auto d = open("d");
    EXPECT_FALSE(d->charge(&texts[6], 150));
    EXPECT_EQ(dropped, (std::vector<std::string>{"b", "c", "a", "d"}));
    EXPECT_EQ(budget.totalBytes(), 0U);
    const std::string log = test::capturedLog();
    EXPECT_EQ(test::lines(log).size(), 4U) << log;
    EXPECT_NE(log.find("WebSocket: dropping slow client b (30 bytes waiting; all clients together "
                       "passed 100 bytes)"),
              std::string::npos)
        << log;

    // A closed connection gives its texts back.
    auto e = open("e");
    EXPECT_TRUE(e->charge(&texts[7], 40));
    e.reset();
    EXPECT_EQ(budget.totalBytes(), 0U);
}

TEST(SendBudgetTest, ABroadcastCountsOnceAndDroppingPrefersAClientThatFreesMemory) {
    SendBudget budget(100);
    std::vector<std::string> dropped;
    std::vector<std::unique_ptr<SendBudget::Account>> clients;
    for (int i = 0; i < 10; ++i) {
        clients.push_back(budget.open("c" + std::to_string(i), [&dropped, i] {
            dropped.push_back("c" + std::to_string(i));
        }));
    }
    char snapshot = 0;
    char own = 0;
    // The same 60-byte snapshot queued to ten clients is 60 bytes, not 600.
    for (auto& client : clients) {
        EXPECT_TRUE(client->charge(&snapshot, 60));
    }
    EXPECT_EQ(budget.totalBytes(), 60U);
    EXPECT_TRUE(dropped.empty());

    // Past the cap, c0 is behind longest but holds only the shared snapshot: dropping it would
    // free nothing, so c5, the client holding a text of its own, goes.
    test::captureLog();
    EXPECT_FALSE(clients[5]->charge(&own, 50));
    test::capturedLog();
    EXPECT_EQ(dropped, std::vector<std::string>{"c5"});
    EXPECT_EQ(budget.totalBytes(), 60U);

    // Written to everyone, the snapshot is gone from the total.
    for (std::size_t i = 0; i < clients.size(); ++i) {
        clients[i]->releaseOldest();
    }
    EXPECT_EQ(budget.totalBytes(), 0U);
}

}  // namespace
}  // namespace quindle
