// Volume states against a real PulseAudio server of the test's own (see SoundServer.h),
// started once for the whole program and changed with pactl as a user would.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DeckBuilders.h"
#include "RunUntil.h"
#include "SoundServer.h"
#include "SystemParts.h"
#include "TempDir.h"
#include "platform/AsioMainQueue.h"
#include "platform/Timers.h"
#include "platform/VolumeWatch.h"
#include "state/DeviceStateSources.h"
#include "state/StateHub.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using namespace std::chrono_literals;

/// The sound server, and a pactl in front of the real one on $PATH that notes every run: the
/// test calls /usr/bin/pactl itself, so any run noted came from the code under test.
class SoundEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        server = std::make_unique<test::SoundServer>();
        ASSERT_TRUE(std::filesystem::exists(server->socket())) << server->log();
        ::setenv("PULSE_SERVER", server->address().c_str(), 1);
        std::filesystem::create_directory(bin / "bin");
        const auto wrapper = bin / "bin/pactl";
        std::ofstream(wrapper) << "#!/bin/sh\necho \"$@\" >> '" << runs().string()
                               << "'\nexec /usr/bin/pactl \"$@\"\n";
        std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        ::setenv("PATH", ((bin / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(),
                 1);
    }
    void TearDown() override { server.reset(); }

    std::filesystem::path runs() const { return bin / "pactl-runs"; }

    std::unique_ptr<test::SoundServer> server;
    test::TempDir bin;
};

SoundEnvironment* sound = nullptr;

const auto* const registered = ::testing::AddGlobalTestEnvironment(sound = new SoundEnvironment);

/// Runs the real pactl against the test's server; true when it succeeded.
bool pactl(const std::string& args) {
    return std::system(("/usr/bin/pactl " + args + " >/dev/null 2>&1").c_str()) == 0;
}

/// The number a shell command prints, or -1.
int numberFrom(const std::string& command) {
    FILE* out = ::popen(command.c_str(), "r");
    int number = -1;
    if (out != nullptr) {
        if (std::fscanf(out, "%d", &number) != 1) {
            number = -1;
        }
        ::pclose(out);
    }
    return number;
}

/// How many clients of the server call themselves Quindle.
int quindleClients() {
    return numberFrom(
        "/usr/bin/pactl list clients 2>/dev/null | grep -c "
        "'application.name = \"Quindle\"'");
}

bool sameLevel(const VolumeStatus& status, double volume, bool muted) {
    return status.error.empty() && std::abs(status.volume - volume) < 0.01 && status.muted == muted;
}

class VolumeWatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pactl("set-default-sink null"));
        ASSERT_TRUE(pactl("set-sink-mute null 0"));
        ASSERT_TRUE(pactl("set-sink-volume null 100%"));
        std::filesystem::remove(sound->runs());
    }
    void TearDown() override {
        EXPECT_FALSE(std::filesystem::exists(sound->runs())) << "pactl ran from the watch";
    }

    /// A subscriber that keeps every status it is handed.
    std::unique_ptr<WatchSubscription> collect(VolumeWatch& watch,
                                               std::vector<VolumeStatus>& into) {
        return watch.subscribe([&into](const VolumeStatus& status) { into.push_back(status); });
    }

    bool last(const std::vector<VolumeStatus>& got, double volume, bool muted) {
        return test::runUntil(
            queue, [&] { return !got.empty() && sameLevel(got.back(), volume, muted); }, 10s);
    }

    AsioMainQueue queue;
    VolumeWatchOptions fast{50ms, 200ms};
};

TEST_F(VolumeWatchTest, FollowsVolumeMuteAndTheDefaultOutputOnOneConnection) {
    auto watch = makeSystemVolumeWatch(queue, fast);
    std::vector<VolumeStatus> first;
    std::vector<VolumeStatus> second;
    auto one = collect(*watch, first);
    ASSERT_TRUE(last(first, 1.0, false));
    auto two = collect(*watch, second);
    ASSERT_EQ(second.size(), 1U) << "a later subscriber gets the current status at once";
    EXPECT_EQ(quindleClients(), 1);

    // Each change is one event and one status, to every subscriber.
    const std::size_t before = first.size();
    ASSERT_TRUE(pactl("set-sink-volume @DEFAULT_SINK@ 30%"));
    ASSERT_TRUE(last(first, 0.30, false));
    ASSERT_TRUE(pactl("set-sink-mute @DEFAULT_SINK@ 1"));
    ASSERT_TRUE(last(first, 0.30, true));
    EXPECT_EQ(first.size(), before + 2);
    ASSERT_TRUE(last(second, 0.30, true));

    // A new default output is followed; changes of other outputs are not reported.
    const int module = numberFrom("/usr/bin/pactl load-module module-null-sink sink_name=second");
    ASSERT_GE(module, 0);
    ASSERT_TRUE(pactl("set-sink-volume second 70%"));
    ASSERT_TRUE(pactl("set-default-sink second"));
    ASSERT_TRUE(last(first, 0.70, false));
    ASSERT_TRUE(pactl("set-sink-volume null 10%"));
    ASSERT_TRUE(pactl("set-sink-volume second 55%"));
    ASSERT_TRUE(last(first, 0.55, false));
    for (const auto& status : first) {
        EXPECT_FALSE(sameLevel(status, 0.10, true)) << "the old output's change was reported";
    }
    ASSERT_TRUE(pactl("unload-module " + std::to_string(module)));
    ASSERT_TRUE(last(first, 0.10, true)) << "the server fell back to the first output";

    // The last subscriber leaving closes the connection.
    one.reset();
    two.reset();
    EXPECT_TRUE(test::runUntil(
        queue, [] { return quindleClients() == 0; }, 10s));
}

TEST_F(VolumeWatchTest, ALostServerIsAnErrorUntilItReturns) {
    auto watch = makeSystemVolumeWatch(queue, fast);
    std::vector<VolumeStatus> got;
    auto subscription = collect(*watch, got);
    ASSERT_TRUE(last(got, 1.0, false));

    sound->server->stop();
    ASSERT_TRUE(test::runUntil(
        queue, [&] { return !got.back().error.empty(); }, 10s));
    EXPECT_EQ(got.back().error.rfind("The sound server cannot be reached: ", 0), 0U)
        << got.back().error;

    ASSERT_TRUE(sound->server->start()) << sound->server->log();
    ASSERT_TRUE(last(got, 1.0, false));
}

/// The volume source through the hub, as a viewer of a button sees it.
TEST_F(VolumeWatchTest, AButtonShowsTheVolumeThroughTheHub) {
    auto watch = makeSystemVolumeWatch(queue, fast);
    AsioTimers timers(systemParts.tasks());
    StateSourceRegistry registry;
    registry.add("volume", volumeStateSources(*watch));
    Action mute = test::shellAction("mute", "pactl set-sink-mute @DEFAULT_SINK@ toggle");
    mute.state = boost::json::object{{"source", "volume"}};
    auto deck = std::make_shared<const std::vector<Profile>>(
        std::vector<Profile>{test::makeProfile("P", {mute}, {test::buttonAt("b", 0, "mute")})});
    StateHubOptions options;
    options.linger = 100ms;
    options.sendGap = 20ms;
    auto hub = std::make_unique<StateHub>(
        queue, timers, registry, [deck] { return deck; }, options);

    std::vector<boost::json::object> seen;
    hub->view("phone", "P", [&seen](std::shared_ptr<const std::string> text) {
        const auto message = boost::json::parse(*text).as_object();
        if (message.at("actionId") == "mute") {
            seen.push_back(message.at("state").as_object());
        }
    });
    const auto shows = [&](const std::string& text, bool on) {
        return test::runUntil(
            queue,
            [&] {
                return !seen.empty() && seen.back().if_contains("text") &&
                       seen.back().at("text") == boost::json::value(text) &&
                       seen.back().at("on") == boost::json::value(on);
            },
            10s);
    };
    ASSERT_TRUE(shows("100%", false));
    EXPECT_EQ(seen.back().at("progress"), 1.0);
    ASSERT_TRUE(pactl("set-sink-volume @DEFAULT_SINK@ 45%"));
    ASSERT_TRUE(pactl("set-sink-mute @DEFAULT_SINK@ 1"));
    ASSERT_TRUE(shows("45%", true)) << (seen.empty() ? "" : boost::json::serialize(seen.back()));
    EXPECT_NEAR(seen.back().at("progress").as_double(), 0.45, 0.001);
    hub.reset();
}

}  // namespace
}  // namespace quindle
