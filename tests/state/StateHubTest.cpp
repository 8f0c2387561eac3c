#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DeckBuilders.h"
#include "ManualTimers.h"
#include "state/StateHub.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;
using test::buttonAt;
using test::makeProfile;
using test::ManualTimers;
using test::shellAction;

/// Runs everything at once, on the test's thread: the test is the main queue.
class InlineQueue final : public MainQueue {
  public:
    void post(std::function<void()> fn) override { fn(); }
};

/// A source the test drives: it counts its starts, stops and refreshes and reports what the
/// test says, through the hub. It takes itself out of the test's index when the hub destroys
/// it, so the test never reads a source that is gone.
struct FakeSource final : StateSource {
    FakeSource(StateReport r, std::map<std::string, FakeSource*>& index, std::string key)
        : report(std::move(r)), index_(index), key_(std::move(key)) {}
    ~FakeSource() override {
        if (const auto found = index_.find(key_); found != index_.end() && found->second == this) {
            index_.erase(found);
        }
    }
    void start() override { ++starts; }
    void stop() override { ++stops; }
    void refresh() override { ++refreshes; }
    StateReport report;
    int starts = 0;
    int stops = 0;
    int refreshes = 0;

  private:
    std::map<std::string, FakeSource*>& index_;
    std::string key_;
};

Action stateAction(const std::string& id, boost::json::object state) {
    Action a = shellAction(id, "true");
    a.state = std::move(state);
    return a;
}

ButtonState textState(std::string text) {
    ButtonState s;
    s.text = std::move(text);
    return s;
}

class StateHubTest : public ::testing::Test {
  protected:
    StateHubTest() {
        registry.add("fake", [this](const boost::json::object& state, StateReport report) {
            const std::string key(state.at("key").as_string());
            auto source = std::make_unique<FakeSource>(std::move(report), sources, key);
            sources[key] = source.get();
            ++created[key];
            return source;
        });
    }

    void setDeck(std::vector<Profile> profiles) {
        deck = std::make_shared<const std::vector<Profile>>(std::move(profiles));
    }

    std::unique_ptr<StateHub> makeHub(StateHubOptions options = {}) {
        options.linger = 5s;
        options.sendGap = 100ms;
        return std::make_unique<StateHub>(
            queue, timers, registry, [this] { return deck; }, std::move(options));
    }

    /// Collects a viewer's messages as the "state" members per action, in order.
    StateHub::Send viewer(const std::string& name) {
        return [this, name](std::shared_ptr<const std::string> text) {
            const auto message = boost::json::parse(*text).as_object();
            EXPECT_EQ(message.at("type"), "buttonState");
            received[name].push_back(
                {std::string(message.at("actionId").as_string()), message.at("state").as_object()});
        };
    }

    bool running(const std::string& key) const {
        const auto found = sources.find(key);
        return found != sources.end() && found->second->starts > found->second->stops;
    }

    InlineQueue queue;
    ManualTimers timers;
    StateSourceRegistry registry;
    std::shared_ptr<const std::vector<Profile>> deck;
    std::map<std::string, FakeSource*> sources;
    std::map<std::string, int> created;
    std::map<std::string, std::vector<std::pair<std::string, boost::json::object>>> received;
};

TEST_F(StateHubTest, OneSourcePerActionStoppedAfterTheLastViewerLingered) {
    setDeck({makeProfile("P", {stateAction("a", {{"source", "fake"}, {"key", "a"}})},
                         {buttonAt("b", 0, "a")}),
             makeProfile("Q")});
    auto hub = makeHub();
    hub->view("one", "P", viewer("one"));
    hub->view("two", "P", viewer("two"));
    EXPECT_EQ(created["a"], 1);
    EXPECT_EQ(hub->runningCount(), 1U);

    sources["a"]->report(textState("42"));
    ASSERT_EQ(received["one"].size(), 1U);
    EXPECT_EQ(received["two"].size(), 1U);
    EXPECT_EQ(received["one"][0].second, (boost::json::object{{"text", "42"}}));

    // The latest view wins; the source outlives its last viewer by the linger time.
    hub->leave("one");
    hub->view("two", "Q", viewer("two"));
    timers.advance(4900ms);
    EXPECT_TRUE(running("a"));
    // Back within the linger: the same source, and its current state at once.
    hub->view("three", "P", viewer("three"));
    EXPECT_EQ(created["a"], 1);
    ASSERT_EQ(received["three"].size(), 1U);
    hub->view("three", std::nullopt, nullptr);  // the page was hidden
    timers.advance(4900ms);
    EXPECT_TRUE(running("a"));
    timers.advance(200ms);
    EXPECT_FALSE(running("a"));
    EXPECT_EQ(hub->runningCount(), 0U);
}

TEST_F(StateHubTest, CoalescesToOneUpdatePerGapAndNeverResendsTheSameState) {
    setDeck({makeProfile("P", {stateAction("a", {{"source", "fake"}, {"key", "a"}})},
                         {buttonAt("b", 0, "a")})});
    auto hub = makeHub();
    hub->view("v", "P", viewer("v"));
    auto& got = received["v"];
    for (const char* text : {"1", "2", "3"}) {
        sources["a"]->report(textState(text));
    }
    ASSERT_EQ(got.size(), 1U);
    timers.advance(100ms);
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[1].second.at("text"), "3");  // the latest of the burst, 2 never went

    timers.advance(1s);
    sources["a"]->report(textState("3"));  // unchanged
    EXPECT_EQ(got.size(), 2U);
    // A change that is undone within the gap sends nothing either.
    sources["a"]->report(textState("4"));
    sources["a"]->report(textState("5"));
    sources["a"]->report(textState("4"));
    timers.advance(100ms);
    EXPECT_EQ(got.size(), 3U);
    timers.advance(1s);
    EXPECT_EQ(got.size(), 3U);

    // A snapshot (deck change) sends the current state again, even unchanged.
    hub->deckChanged();
    ASSERT_EQ(got.size(), 4U);
    EXPECT_EQ(got[3].second.at("text"), "4");
}

TEST_F(StateHubTest, RunsAtMostTheBudgetAndStartsTheNextWhenOneStops) {
    std::vector<Action> actions;
    std::vector<DeckButton> buttons;
    for (const char* key : {"a", "b", "c"}) {
        actions.push_back(stateAction(key, {{"source", "fake"}, {"key", key}}));
        buttons.push_back(buttonAt(std::string("B") + key, static_cast<int>(buttons.size()), key));
    }
    setDeck({makeProfile("P", actions, buttons)});
    StateHubOptions options;
    options.maxRunning = 2;
    auto hub = makeHub(options);
    hub->view("v", "P", viewer("v"));
    EXPECT_EQ(hub->runningCount(), 2U);
    EXPECT_FALSE(running("c"));
    ASSERT_EQ(received["v"].size(), 1U);
    EXPECT_EQ(received["v"][0].first, "c");
    EXPECT_EQ(received["v"][0].second,
              (boost::json::object{{"error", "Too many live states (64)"}}));

    // Deleting a stated action stops its source at once, which makes room.
    actions.erase(actions.begin());
    buttons.erase(buttons.begin());
    setDeck({makeProfile("P", actions, buttons)});
    hub->deckChanged();
    EXPECT_FALSE(running("a"));
    EXPECT_TRUE(running("c"));
    EXPECT_EQ(hub->runningCount(), 2U);
}

TEST_F(StateHubTest, FollowsEditsRereadsAfterATapAndShowsWhatCannotRun) {
    setDeck({makeProfile(
        "P",
        {stateAction("a", {{"source", "fake"}, {"key", "a"}}),
         stateAction("paused", {{"source", "fake"}, {"key", "p"}, {"paused", true}}),
         stateAction("future", {{"source", "hologram"}})},
        {buttonAt("b1", 0, "a"), buttonAt("b2", 1, "paused"), buttonAt("b3", 2, "future")})});
    auto hub = makeHub();
    hub->view("v", "P", viewer("v"));
    EXPECT_EQ(created.count("p"), 0U);  // a paused command never starts
    std::map<std::string, boost::json::object> shown;
    for (const auto& [id, state] : received["v"]) {
        shown[id] = state;
    }
    EXPECT_EQ(shown["paused"],
              (boost::json::object{{"text", "Paused — tap to allow"}, {"paused", true}}));
    EXPECT_EQ(shown["future"],
              (boost::json::object{
                  {"error", "This version of Quindle has no live state source \"hologram\""}}));

    hub->actionRan("a");
    EXPECT_EQ(sources["a"]->refreshes, 1);

    // What cannot be drawn is dropped; progress is held to 0..1.
    ButtonState odd;
    odd.color = "red";
    odd.icon = "../x";
    odd.progress = 3.5;
    odd.on = true;
    sources["a"]->report(odd);
    EXPECT_EQ(received["v"].back().second, (boost::json::object{{"on", true}, {"progress", 1.0}}));

    // An edited state restarts its source; allowing the paused one starts it.
    setDeck({makeProfile("P",
                         {stateAction("a", {{"source", "fake"}, {"key", "a"}, {"intervalMs", 500}}),
                          stateAction("paused", {{"source", "fake"}, {"key", "p"}})},
                         {buttonAt("b1", 0, "a"), buttonAt("b2", 1, "paused")})});
    FakeSource* first = sources["a"];
    EXPECT_EQ(first->stops, 0);
    hub->deckChanged();
    EXPECT_EQ(created["a"], 2);
    EXPECT_EQ(created["p"], 1);
    EXPECT_EQ(hub->runningCount(), 2U);
}

}  // namespace
}  // namespace quindle
