// Media states against players of our own (tests/fixtures/fake_mpris_player.py) on a private
// dbus-daemon session bus, started once for the whole program.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RunUntil.h"
#include "TempDir.h"
#include "platform/AsioMainQueue.h"
#include "platform/MediaPlayerChoice.h"
#include "platform/MediaWatch.h"
#include "state/DeviceStateSources.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;

class SessionBus : public ::testing::Environment {
  public:
    void SetUp() override {
        address = "unix:path=" + (dir / "bus").string();
        daemon = std::make_unique<test::ChildProcess>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--address=" + address,
                                     "--print-address=1"},
            std::vector<std::string>{});
        ASSERT_TRUE(daemon->waitForOutput("unix:", 10s)) << daemon->output();
    }
    void TearDown() override { daemon.reset(); }

    test::TempDir dir;
    std::string address;
    std::unique_ptr<test::ChildProcess> daemon;
};

SessionBus* bus = nullptr;
const auto* const registered = ::testing::AddGlobalTestEnvironment(bus = new SessionBus);

/// A fixture player on the test's bus, driven through its standard input.
class FixturePlayer {
  public:
    FixturePlayer(const std::string& name, const std::string& status, const std::string& track) {
        const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + bus->address +
                                    "' /usr/bin/python3 " +
                                    QUINDLE_FIXTURES "/fake_mpris_player.py " + name + " " +
                                    status + " '" + track + "' >/dev/null";
        input_ = ::popen(command.c_str(), "w");
    }
    ~FixturePlayer() { quit(); }
    void say(const std::string& line) {
        std::fputs((line + "\n").c_str(), input_);
        std::fflush(input_);
    }
    /// Leaves the bus and waits for the player to end.
    void quit() {
        if (input_ != nullptr) {
            say("quit");
            ::pclose(input_);
            input_ = nullptr;
        }
    }

  private:
    FILE* input_ = nullptr;
};

TEST(MediaPlayerChoiceTest, PlayingThenPausedThenFirstByName) {
    struct Case {
        std::vector<PlayerPlayback> players;
        std::optional<std::size_t> chosen;
    };
    const std::vector<Case> cases{
        {{}, std::nullopt},
        {{{"b", "Stopped"}, {"a", ""}}, 1},
        {{{"a", "Paused"}, {"c", "Playing"}, {"b", "Playing"}}, 2},
        {{{"c", "Stopped"}, {"b", "Paused"}, {"a", "Stopped"}}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chooseMediaPlayer(c.players), c.chosen);
    }
}

class MediaWatchTest : public ::testing::Test {
  protected:
    /// Runs the main queue until the button would show @p text with @p on.
    bool shows(const std::string& text, bool on) {
        return test::runUntil(
            queue,
            [&] {
                if (got.empty()) {
                    return false;
                }
                const auto state = mediaButtonState(got.back());
                return state.text == text && state.on == on;
            },
            15s);
    }
    std::string lastText() const {
        return got.empty() ? "(nothing)" : mediaButtonState(got.back()).text.value_or("");
    }

    AsioMainQueue queue;
    std::vector<MediaStatus> got;
};

TEST_F(MediaWatchTest, FollowsThePlayerTheMediaKeysPick) {
    auto watch = makeSystemMediaWatch(queue, {bus->address, 50ms, 200ms, 2s});
    auto subscription = watch->subscribe([this](const MediaStatus& s) { got.push_back(s); });
    ASSERT_TRUE(shows("Nothing playing", false)) << lastText();
    EXPECT_TRUE(got.back().error.empty()) << "no player is not an error";

    FixturePlayer alpha("alpha", "Paused", "Ada|First Song");
    ASSERT_TRUE(shows("Ada – First Song", false)) << lastText();
    EXPECT_EQ(got.back().player, "org.mpris.MediaPlayer2.alpha");
    alpha.say("play");
    ASSERT_TRUE(shows("Ada – First Song", true)) << lastText();
    alpha.say("track Bo|Second Song");
    ASSERT_TRUE(shows("Bo – Second Song", true)) << lastText();
    alpha.say("pause");
    ASSERT_TRUE(shows("Bo – Second Song", false)) << lastText();

    // A playing player wins over a paused one, whatever their names; when it leaves, the
    // paused one is back. A player whose title alone is known shows the title.
    FixturePlayer beta("beta", "Playing", "|Untitled Radio");
    ASSERT_TRUE(shows("Untitled Radio", true)) << lastText();
    alpha.say("play");  // both playing: the first by name
    ASSERT_TRUE(shows("Bo – Second Song", true)) << lastText();
    alpha.say("stop");
    ASSERT_TRUE(shows("Untitled Radio", true)) << lastText();
    beta.quit();
    ASSERT_TRUE(shows("Bo – Second Song", false)) << lastText();

    // A change announced without its value is read back from the player.
    alpha.say("silent-track Cy|Third Song");
    ASSERT_TRUE(shows("Cy – Third Song", false)) << lastText();
    alpha.quit();
    ASSERT_TRUE(shows("Nothing playing", false)) << lastText();
}

TEST_F(MediaWatchTest, NoSessionBusIsAnError) {
    test::TempDir nowhere;
    auto watch =
        makeSystemMediaWatch(queue, {"unix:path=" + (nowhere / "bus").string(), 50ms, 200ms, 2s});
    auto subscription = watch->subscribe([this](const MediaStatus& s) { got.push_back(s); });
    ASSERT_TRUE(test::runUntil(
        queue, [&] { return !got.empty(); }, 10s));
    const auto state = mediaButtonState(got.back());
    ASSERT_TRUE(state.error);
    EXPECT_EQ(state.error->rfind("The session bus cannot be reached: ", 0), 0U) << *state.error;
}

}  // namespace
}  // namespace quindle
