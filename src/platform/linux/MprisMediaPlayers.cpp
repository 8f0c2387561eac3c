#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/DesktopError.h"
#include "platform/MediaPlayerChoice.h"
#include "platform/MediaPlayers.h"
#include "platform/linux/MprisBus.h"

namespace quindle {
namespace {

using mpris::Bus;
using mpris::kPlayerInterface;
using mpris::kPlayerPath;
using mpris::kPlayerPrefix;
using mpris::Message;

/// An sd_bus_error freed on every path.
struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&error); }
    std::string text(int code) const {
        if (error.message != nullptr) {
            return error.message;
        }
        return std::string("D-Bus error ") + std::to_string(-code);
    }
};

const char* methodFor(MediaKey key) {
    switch (key) {
        case MediaKey::playPause:
            return "PlayPause";
        case MediaKey::nextTrack:
            return "Next";
        case MediaKey::previousTrack:
            return "Previous";
    }
    return "PlayPause";
}

std::vector<std::string> playerNames(sd_bus* bus) {
    BusError error;
    sd_bus_message* raw = nullptr;
    int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ListNames", &error.error, &raw, "");
    Message reply(raw);
    if (r < 0) {
        return {};
    }
    char** names = nullptr;
    r = sd_bus_message_read_strv(reply.get(), &names);
    if (r < 0 || names == nullptr) {
        return {};
    }
    std::vector<std::string> players;
    for (char** name = names; *name != nullptr; ++name) {
        if (std::string_view(*name).starts_with(kPlayerPrefix)) {
            players.emplace_back(*name);
        }
        std::free(*name);  // sd-bus hands out malloc'ed strings
    }
    std::free(names);
    std::sort(players.begin(), players.end());
    return players;
}

/// The player's PlaybackStatus, or empty when it does not answer.
std::string playbackStatus(sd_bus* bus, const std::string& player) {
    BusError error;
    char* status = nullptr;
    const int r = sd_bus_get_property_string(bus, player.c_str(), kPlayerPath, kPlayerInterface,
                                             "PlaybackStatus", &error.error, &status);
    if (r < 0 || status == nullptr) {
        return {};
    }
    std::string result(status);
    std::free(status);
    return result;
}

class MprisMediaPlayers final : public MediaPlayers {
  public:
    std::optional<std::string> send(MediaKey key) override {
        sd_bus* raw = nullptr;
        if (sd_bus_open_user(&raw) < 0) {
            return std::nullopt;  // no session bus: there can be no player either
        }
        Bus bus(raw);
        const auto players = playerNames(bus.get());
        if (players.empty()) {
            return std::nullopt;
        }
        std::vector<PlayerPlayback> playback;
        for (const auto& player : players) {
            playback.push_back({player, playbackStatus(bus.get(), player)});
        }
        const std::string* chosen = &players[chooseMediaPlayer(playback).value_or(0)];
        BusError error;
        const int r = sd_bus_call_method(bus.get(), chosen->c_str(), kPlayerPath, kPlayerInterface,
                                         methodFor(key), &error.error, nullptr, "");
        if (r < 0) {
            throw DesktopError("The media player " + *chosen +
                               " refused the key: " + error.text(r));
        }
        return *chosen;
    }
};

}  // namespace

std::unique_ptr<MediaPlayers> makeSystemMediaPlayers() {
    return std::make_unique<MprisMediaPlayers>();
}

}  // namespace quindle
