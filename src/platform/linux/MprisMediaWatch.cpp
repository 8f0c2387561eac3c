#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/MediaPlayerChoice.h"
#include "platform/MediaWatch.h"
#include "platform/linux/MprisBus.h"
#include "platform/linux/WatchThread.h"

namespace quindle {
namespace {

using mpris::Bus;
using mpris::kPlayerInterface;
using mpris::kPlayerPath;
using mpris::kPlayerPrefix;
using mpris::Message;

struct Player {
    std::string owner;  ///< the unique name its signals come from
    std::string status;
    std::string artist;
    std::string title;
};

/// Reads a variant holding a string or an array of strings (some players send one artist
/// as a plain string) as one text, the items joined with ", ".
std::string readTextVariant(sd_bus_message* m) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || contents == nullptr) {
        return {};
    }
    const std::string_view signature(contents);
    std::string text;
    if (signature == "s" && sd_bus_message_enter_container(m, 'v', "s") > 0) {
        const char* value = nullptr;
        if (sd_bus_message_read(m, "s", &value) > 0 && value != nullptr) {
            text = value;
        }
        sd_bus_message_exit_container(m);
    } else if (signature == "as" && sd_bus_message_enter_container(m, 'v', "as") > 0) {
        if (sd_bus_message_enter_container(m, 'a', "s") > 0) {
            const char* value = nullptr;
            while (sd_bus_message_read(m, "s", &value) > 0) {
                if (!text.empty()) {
                    text += ", ";
                }
                text += value;
            }
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
    } else {
        sd_bus_message_skip(m, "v");
    }
    return text;
}

/// Reads an MPRIS Metadata variant (a{sv}) into the player's artist and title.
void readMetadata(sd_bus_message* m, Player& player) {
    player.artist.clear();
    player.title.clear();
    if (sd_bus_message_enter_container(m, 'v', "a{sv}") <= 0) {
        sd_bus_message_skip(m, "v");
        return;
    }
    if (sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            if (sd_bus_message_read(m, "s", &key) <= 0) {
                break;
            }
            const std::string_view name(key);
            if (name == "xesam:title") {
                player.title = readTextVariant(m);
            } else if (name == "xesam:artist") {
                player.artist = readTextVariant(m);
            } else {
                sd_bus_message_skip(m, "v");
            }
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
}

/// Reads a property dictionary (a{sv}) of the Player interface: what GetAll answers and
/// what PropertiesChanged carries.
void readPlayerProperties(sd_bus_message* m, Player& player) {
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) {
        return;
    }
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) <= 0) {
            break;
        }
        const std::string_view name(key);
        if (name == "PlaybackStatus") {
            player.status = readTextVariant(m);
        } else if (name == "Metadata") {
            readMetadata(m, player);
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
}

/// The media watch on sd-bus. The bus is served on a thread of its own while anyone
/// subscribes; the members marked "bus" belong to that thread. Statuses go to the main queue,
/// tagged with the round they belong to.
class MprisMediaWatch final : public MediaWatch {
  public:
    MprisMediaWatch(MainQueue& mainQueue, MediaWatchOptions options)
        : mainQueue_(mainQueue),
          options_(std::move(options)),
          fanout_(std::make_shared<StatusFanout<MediaStatus>>()) {}

    ~MprisMediaWatch() override { stopThread(); }

    MprisMediaWatch(const MprisMediaWatch&) = delete;
    MprisMediaWatch& operator=(const MprisMediaWatch&) = delete;

    std::unique_ptr<WatchSubscription> subscribe(Listener listener) override {
        if (fanout_->size() == 0) {
            round_ = fanout_->newRound();
            thread_.start([this] { run(); });
        }
        const auto id = fanout_->add(std::move(listener));
        return std::make_unique<WatchSubscription>([this, id] {
            if (fanout_->remove(id)) {
                (void)fanout_->newRound();
                stopThread();
            }
        });
    }

  private:
    void stopThread() { thread_.stop(); }

    // --- on the bus thread ---

    void run() {
        int failures = 0;
        while (!thread_.stopping()) {
            std::string error;
            if (open(error)) {
                failures = 0;
                serve();
                bus_.reset();
                players_.clear();
                if (thread_.stopping()) {
                    return;
                }
                error = "The session bus connection was lost";
            }
            post(failedStatus(error));
            thread_.pause(retryDelay(options_.retryFirst, options_.retryLongest, ++failures));
        }
    }

    static MediaStatus failedStatus(std::string error) {
        MediaStatus status;
        status.error = std::move(error);
        return status;
    }

    bool open(std::string& error) {
        sd_bus* raw = nullptr;
        int r = 0;
        if (options_.busAddress.empty()) {
            r = sd_bus_open_user(&raw);
        } else {
            r = sd_bus_new(&raw);
            if (r >= 0) {
                sd_bus_set_address(raw, options_.busAddress.c_str());
                sd_bus_set_bus_client(raw, 1);
                r = sd_bus_start(raw);
            }
        }
        Bus bus(raw);
        if (r < 0) {
            error = std::string("The session bus cannot be reached: ") + std::strerror(-r);
            return false;
        }
        sd_bus_set_method_call_timeout(
            bus.get(), static_cast<std::uint64_t>(options_.callTimeout.count()) * 1000U);
        // Floating matches: they live as long as the connection.
        r = sd_bus_add_match(bus.get(), nullptr,
                             "type='signal',sender='org.freedesktop.DBus',"
                             "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                             "arg0namespace='org.mpris.MediaPlayer2'",
                             &MprisMediaWatch::onOwnerChanged, this);
        if (r >= 0) {
            r = sd_bus_add_match(bus.get(), nullptr,
                                 "type='signal',interface='org.freedesktop.DBus.Properties',"
                                 "member='PropertiesChanged',path='/org/mpris/MediaPlayer2',"
                                 "arg0='org.mpris.MediaPlayer2.Player'",
                                 &MprisMediaWatch::onPropertiesChanged, this);
        }
        if (r < 0) {
            error = std::string("The session bus refused to report media players: ") +
                    std::strerror(-r);
            return false;
        }
        bus_ = std::move(bus);
        listPlayers();
        report();
        return true;
    }

    /// Dispatches the bus's messages until it is lost or the watch stops.
    void serve() {
        while (!thread_.stopping()) {
            const int r = sd_bus_process(bus_.get(), nullptr);
            if (r < 0) {
                return;
            }
            if (r > 0) {
                continue;
            }
            std::uint64_t due = UINT64_MAX;
            sd_bus_get_timeout(bus_.get(), &due);
            int waitMs = -1;
            if (due != UINT64_MAX) {
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000U +
                                            static_cast<std::uint64_t>(now.tv_nsec) / 1000U;
                waitMs = due <= nowUs ? 0 : static_cast<int>((due - nowUs + 999) / 1000);
            }
            const int events = sd_bus_get_events(bus_.get());
            (void)thread_.waitFor(sd_bus_get_fd(bus_.get()),
                                  events < 0 ? 0 : static_cast<short>(events),
                                  std::chrono::milliseconds(waitMs));
        }
    }

    void listPlayers() {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* raw = nullptr;
        const int r =
            sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ListNames", &error, &raw, "");
        sd_bus_error_free(&error);
        Message reply(raw);
        if (r < 0 || sd_bus_message_enter_container(reply.get(), 'a', "s") <= 0) {
            return;
        }
        const char* name = nullptr;
        std::vector<std::string> names;
        while (sd_bus_message_read(reply.get(), "s", &name) > 0) {
            if (std::string_view(name).starts_with(kPlayerPrefix)) {
                names.emplace_back(name);
            }
        }
        for (const auto& player : names) {
            sd_bus_error ownerError = SD_BUS_ERROR_NULL;
            sd_bus_message* ownerReply = nullptr;
            const int o = sd_bus_call_method(
                bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "GetNameOwner", &ownerError, &ownerReply, "s", player.c_str());
            sd_bus_error_free(&ownerError);
            Message owned(ownerReply);
            const char* owner = nullptr;
            if (o < 0 || sd_bus_message_read(owned.get(), "s", &owner) <= 0) {
                continue;  // gone in between
            }
            players_[player].owner = owner;
            readPlayer(player);
        }
    }

    /// Reads every Player property of @p name afresh.
    void readPlayer(const std::string& name) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* raw = nullptr;
        const int r = sd_bus_call_method(bus_.get(), name.c_str(), kPlayerPath,
                                         "org.freedesktop.DBus.Properties", "GetAll", &error, &raw,
                                         "s", kPlayerInterface);
        sd_bus_error_free(&error);
        Message reply(raw);
        if (r >= 0) {
            readPlayerProperties(reply.get(), players_[name]);
        }
    }

    static int onOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* watch = static_cast<MprisMediaWatch*>(self);
        const char* name = nullptr;
        const char* before = nullptr;
        const char* after = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &before, &after) <= 0 ||
            !std::string_view(name).starts_with(kPlayerPrefix)) {
            return 0;
        }
        if (after == nullptr || after[0] == '\0') {
            watch->players_.erase(name);
        } else {
            watch->players_[name] = Player{after, {}, {}, {}};
            watch->readPlayer(name);
        }
        watch->report();
        return 0;
    }

    static int onPropertiesChanged(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* watch = static_cast<MprisMediaWatch*>(self);
        const char* sender = sd_bus_message_get_sender(m);
        const char* interface = nullptr;
        if (sender == nullptr || sd_bus_message_read(m, "s", &interface) <= 0 ||
            std::string_view(interface) != kPlayerInterface) {
            return 0;
        }
        for (auto& [name, player] : watch->players_) {
            if (player.owner != sender) {
                continue;
            }
            // Each pass reads the message from its start: one owner may hold several names.
            sd_bus_message_rewind(m, 1);
            sd_bus_message_skip(m, "s");
            readPlayerProperties(m, player);
            // Properties announced only as changed (without their value) are read again.
            char** invalidated = nullptr;
            if (sd_bus_message_read_strv(m, &invalidated) > 0 && invalidated != nullptr) {
                const bool stale = invalidated[0] != nullptr;
                for (char** item = invalidated; *item != nullptr; ++item) {
                    std::free(*item);
                }
                std::free(invalidated);
                if (stale) {
                    watch->readPlayer(name);
                }
            }
        }
        watch->report();
        return 0;
    }

    void report() {
        std::vector<PlayerPlayback> playback;
        std::vector<const std::pair<const std::string, Player>*> entries;
        for (const auto& entry : players_) {
            playback.push_back({entry.first, entry.second.status});
            entries.push_back(&entry);
        }
        MediaStatus status;
        if (const auto chosen = chooseMediaPlayer(playback)) {
            const auto& [name, player] = *entries[*chosen];
            status.player = name;
            status.artist = player.artist;
            status.title = player.title;
            status.playing = player.status == "Playing";
        }
        post(std::move(status));
    }

    void post(MediaStatus status) {
        publishOnMainQueue(mainQueue_, fanout_, round_, std::move(status));
    }

    MainQueue& mainQueue_;
    MediaWatchOptions options_;
    std::shared_ptr<StatusFanout<MediaStatus>> fanout_;  // main queue
    WatchThread thread_;
    std::uint64_t round_ = 0;                // set before the thread starts
    Bus bus_;                                // bus
    std::map<std::string, Player> players_;  // bus
};

}  // namespace

std::unique_ptr<MediaWatch> makeSystemMediaWatch(MainQueue& mainQueue, MediaWatchOptions options) {
    return std::make_unique<MprisMediaWatch>(mainQueue, std::move(options));
}

}  // namespace quindle
