#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <fstream>
#include <future>
#include <string>

#include "MainQueueThread.h"
#include "ServerFixture.h"
#include "SystemParts.h"
#include "platform/Timers.h"
#include "state/CommandStateSource.h"
#include "state/StateHub.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using namespace std::chrono_literals;
using test::buttonAt;
using test::makeProfile;
using test::shellAction;

std::size_t lineCount(const std::filesystem::path& path) {
    std::ifstream in(path);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

/// A real server whose live states run real commands through the hub on a main queue of
/// their own; sources linger 200 ms.
class LiveStateServerTest : public test::ServerFixture {
  protected:
    void customize(ServerServices& services) override {
        CommandStateContext context;
        context.mainQueue = &mainThread.queue;
        context.timers = &timers;
        context.launcher = &systemParts.processes();
        context.executor = mainThread.queue.context().get_executor();
        context.timeout = 200ms;
        context.retryFirst = 50ms;
        context.retryLongest = 100ms;
        registry.add("command", commandStateSources(context));
        StateHubOptions options;
        options.linger = 200ms;
        options.sendGap = 20ms;
        hub = std::make_unique<StateHub>(
            mainThread.queue, timers, registry, [this] { return config->profilesSnapshot(); },
            options);
        services.liveStates = hub.get();
    }

    void TearDown() override {
        server.reset();
        mainThread.queue.post([this] { hub.reset(); });
        mainThread.stop();
    }

    /// Stores one profile "P" whose button 0 shows action "a" with @p state.
    void deckWith(boost::json::object state, const std::string& command = "echo:tapped") {
        Action a = shellAction("a", command);
        a.state = std::move(state);
        config->saveProfiles({makeProfile("P", {a}, {buttonAt("b", 0, "a")}), makeProfile("Q")});
    }

    static void view(test::WsTestClient& client, const char* profileId) {
        boost::json::object message{{"type", "viewProfile"}};
        message["profileId"] = profileId == nullptr ? boost::json::value() : profileId;
        client.send(message);
    }

    /// Reads buttonState messages until one satisfies @p wanted.
    static std::optional<boost::json::object> stateWhere(
        test::WsTestClient& client, const std::function<bool(const boost::json::object&)>& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto message = client.readType("buttonState", 10s);
            if (!message) {
                return std::nullopt;
            }
            EXPECT_EQ(message->at("profileId"), "P");
            EXPECT_EQ(message->at("actionId"), "a");
            if (wanted(message->at("state").as_object())) {
                return message->at("state").as_object();
            }
        }
        return std::nullopt;
    }

    /// The sources the hub runs now, read on its main queue.
    std::size_t runningSources() {
        std::promise<std::size_t> count;
        mainThread.queue.post([&] { count.set_value(hub->runningCount()); });
        return count.get_future().get();
    }

    static std::function<bool(const boost::json::object&)> hasText(const std::string& text) {
        return [text](const boost::json::object& s) {
            return s.contains("text") && s.at("text") == text.c_str();
        };
    }

    test::MainQueueThread mainThread;
    AsioTimers timers{mainThread.queue.context().get_executor()};
    StateSourceRegistry registry;
    std::unique_ptr<StateHub> hub;
};

TEST_F(LiveStateServerTest, ACommandsStateReachesEveryViewerAndATapRereadsItAtOnce) {
    const auto value = dir / "value";
    std::ofstream(value) << "one\n";
    // A minute between runs: only a tap can make it run again in this test.
    deckWith({{"source", "command"},
              {"command", "cat '" + value.string() + "'"},
              {"intervalMs", 60000}});
    auto first = connect();
    auto second = connect();
    view(*first, "P");
    view(*second, "P");
    ASSERT_TRUE(stateWhere(*first, hasText("one")));
    ASSERT_TRUE(stateWhere(*second, hasText("one")));

    std::ofstream(value) << "two\n";
    first->send(R"({"type":"execute","actionId":"a"})");
    ASSERT_TRUE(stateWhere(*first, hasText("two")));
    ASSERT_TRUE(stateWhere(*second, hasText("two")));
}

TEST_F(LiveStateServerTest, AToggleFollowsItsCommandsExitStatus) {
    const auto flag = dir / "flag";
    deckWith({{"source", "command"},
              {"command", "test -f '" + flag.string() + "'"},
              {"toggle", true},
              {"intervalMs", 250}});
    auto client = connect();
    view(*client, "P");
    const auto isOn = [](bool on) {
        return [on](const boost::json::object& s) { return s.contains("on") && s.at("on") == on; };
    };
    ASSERT_TRUE(stateWhere(*client, isOn(false)));
    std::ofstream(flag) << "";
    ASSERT_TRUE(stateWhere(*client, isOn(true)));
    std::filesystem::remove(flag);
    ASSERT_TRUE(stateWhere(*client, isOn(false)));
}

TEST_F(LiveStateServerTest, ACommandThatFailsShowsAnError) {
    deckWith({{"source", "command"}, {"command", "no-such-command-here"}});
    auto client = connect();
    view(*client, "P");
    const auto state = stateWhere(*client, [](const auto& s) { return s.contains("error"); });
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->at("error").as_string().starts_with("The state command was not found"))
        << state->at("error");
}

TEST_F(LiveStateServerTest, CommandsRunOnlyWhileSomeoneViewsTheirButton) {
    const auto runs = dir / "runs";
    deckWith({{"source", "command"},
              {"command", "echo >> '" + runs.string() + "'; echo ran"},
              {"intervalMs", 250}});
    auto client = connect();
    view(*client, "Q");  // a profile without the button
    // Proves an absence: six intervals pass without a run while nobody views the button.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(lineCount(runs), 0U);

    view(*client, "P");
    ASSERT_TRUE(stateWhere(*client, hasText("ran")));
    ASSERT_TRUE(eventually([&] { return lineCount(runs) >= 3; }, 10s));  // it keeps running

    view(*client, nullptr);  // the page was hidden: stopped after the linger
    ASSERT_TRUE(eventually([&] { return runningSources() == 0; }, 10s));
    const auto stopped = lineCount(runs);
    // Proves an absence: four intervals pass without a run once the source has stopped.
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(lineCount(runs), stopped);
}

TEST_F(LiveStateServerTest, APausedCommandWaitsForAPairedDevice) {
    const auto runs = dir / "runs";
    deckWith({{"source", "command"},
              {"command", "echo >> '" + runs.string() + "'; echo ran"},
              {"paused", true}});
    access.setRequirePairing(true);
    auto local = std::make_unique<test::WsTestClient>(port());
    // Without pairing nothing is let in; with it off again, anyone admitted may allow it.
    EXPECT_FALSE(local->readType("sync", 1s));
    access.setRequirePairing(false);
    auto client = connect();
    view(*client, "P");
    const auto paused = stateWhere(*client, hasText("Paused — tap to allow"));
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->at("paused"), true);
    EXPECT_EQ(lineCount(runs), 0U);
    client->send(R"({"type":"allowState","actionId":"a"})");
    ASSERT_TRUE(client->readType("stateAllowed"));
    ASSERT_TRUE(stateWhere(*client, hasText("ran")));
    EXPECT_FALSE(config->findActionById("a")->state->contains("paused"));
}

}  // namespace
}  // namespace quindle
