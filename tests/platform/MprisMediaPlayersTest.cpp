// The MPRIS client against a real dbus-daemon on a private session bus, with media players of
// our own registered on it through sd-bus.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "platform/DesktopError.h"
#include "platform/MediaPlayers.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;

/// A player on the session bus: answers PlaybackStatus with a fixed text and records every
/// Player method called on it. Serves its own connection on a thread until destroyed.
class FakePlayer {
  public:
    FakePlayer(const std::string& name, std::string status, bool refuse = false)
        : status_(std::move(status)), refuse_(refuse) {
        EXPECT_GE(sd_bus_open_user(&bus_), 0);
        EXPECT_GE(sd_bus_add_object_vtable(bus_, nullptr, "/org/mpris/MediaPlayer2",
                                           "org.mpris.MediaPlayer2.Player", vtable(), this),
                  0);
        EXPECT_GE(sd_bus_request_name(bus_, name.c_str(), 0), 0);
        thread_ = std::thread([this] {
            while (!stop_) {
                while (sd_bus_process(bus_, nullptr) > 0) {
                }
                sd_bus_wait(bus_, 50'000);
            }
        });
    }
    ~FakePlayer() {
        stop_ = true;
        thread_.join();
        sd_bus_flush_close_unref(bus_);
    }

    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    static int onMethod(sd_bus_message* message, void* self, sd_bus_error* error) {
        auto* player = static_cast<FakePlayer*>(self);
        {
            std::lock_guard lock(player->mutex_);
            player->calls_.emplace_back(sd_bus_message_get_member(message));
        }
        if (player->refuse_) {
            return sd_bus_error_set(error, "org.mpris.MediaPlayer2.Error", "Not now");
        }
        return sd_bus_reply_method_return(message, "");
    }
    static int status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                      void* self, sd_bus_error*) {
        return sd_bus_message_append(reply, "s", static_cast<FakePlayer*>(self)->status_.c_str());
    }
    static const sd_bus_vtable* vtable() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wpedantic"
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("PlayPause", "", "", &FakePlayer::onMethod, 0),
            SD_BUS_METHOD("Next", "", "", &FakePlayer::onMethod, 0),
            SD_BUS_METHOD("Previous", "", "", &FakePlayer::onMethod, 0),
            SD_BUS_PROPERTY("PlaybackStatus", "s", &FakePlayer::status, 0, 0),
            SD_BUS_VTABLE_END};
#pragma GCC diagnostic pop
        return table;
    }

    sd_bus* bus_ = nullptr;
    std::string status_;
    bool refuse_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::thread thread_;
};

class MprisMediaPlayersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string address = "unix:path=" + (dir_.path() / "bus").string();
        daemon_ = std::make_unique<test::ChildProcess>(
            "/usr/bin/dbus-daemon",
            std::vector<std::string>{"--session", "--nofork", "--print-address=1",
                                     "--address=" + address},
            std::vector<std::string>{});
        ASSERT_TRUE(daemon_->waitForOutput("\n", 10s)) << daemon_->output();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        daemon_.reset();
    }

    test::TempDir dir_;
    std::unique_ptr<test::ChildProcess> daemon_;
};

TEST_F(MprisMediaPlayersTest, KeysGoToThePlayingPlayerElseAPausedOneElseTheFirst) {
    auto players = makeSystemMediaPlayers();
    EXPECT_EQ(players->send(MediaKey::playPause), std::nullopt) << "no player on the bus yet";

    FakePlayer stopped("org.mpris.MediaPlayer2.a_stopped", "Stopped");
    EXPECT_EQ(players->send(MediaKey::playPause), "org.mpris.MediaPlayer2.a_stopped");
    {
        FakePlayer paused("org.mpris.MediaPlayer2.b_paused", "Paused");
        EXPECT_EQ(players->send(MediaKey::nextTrack), "org.mpris.MediaPlayer2.b_paused");
        FakePlayer playing("org.mpris.MediaPlayer2.c_playing", "Playing");
        EXPECT_EQ(players->send(MediaKey::previousTrack), "org.mpris.MediaPlayer2.c_playing");
        EXPECT_EQ(paused.calls(), std::vector<std::string>{"Next"});
        EXPECT_EQ(playing.calls(), std::vector<std::string>{"Previous"});
    }
    EXPECT_EQ(stopped.calls(), std::vector<std::string>{"PlayPause"});
}

TEST_F(MprisMediaPlayersTest, APlayerThatRefusesIsReported) {
    FakePlayer player("org.mpris.MediaPlayer2.grumpy", "Playing", /*refuse=*/true);
    try {
        makeSystemMediaPlayers()->send(MediaKey::playPause);
        FAIL() << "no error";
    } catch (const DesktopError& e) {
        EXPECT_STREQ(e.what(),
                     "The media player org.mpris.MediaPlayer2.grumpy refused the key: Not now");
    }
}

TEST(MprisMediaPlayersNoBusTest, WithoutASessionBusThereIsNoPlayer) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quindle-bus", 1);
    EXPECT_EQ(makeSystemMediaPlayers()->send(MediaKey::playPause), std::nullopt);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace quindle
