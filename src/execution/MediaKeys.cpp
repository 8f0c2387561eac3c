#include "execution/MediaKeys.h"

#include <array>
#include <utility>

#include "platform/AsciiText.h"
#include "platform/AsyncBridges.h"
#include "platform/DesktopError.h"

namespace quindle {
namespace {

// Key names as stored in keyCombo, and the XF86 keysyms (XF86keysym.h) of the same keys.
constexpr std::array<std::pair<std::string_view, MediaKey>, 3> kNames{{
    {"playpause", MediaKey::playPause},
    {"nexttrack", MediaKey::nextTrack},
    {"previoustrack", MediaKey::previousTrack},
}};

}  // namespace

std::optional<MediaKey> mediaKeyNamed(std::string_view name) {
    for (const auto& [candidate, key] : kNames) {
        if (equalIgnoringAsciiCase(candidate, name)) {
            return key;
        }
    }
    return std::nullopt;
}

std::uint32_t mediaKeysym(MediaKey key) {
    switch (key) {
        case MediaKey::playPause:
            return 0x1008ff14;  // XF86AudioPlay
        case MediaKey::nextTrack:
            return 0x1008ff17;  // XF86AudioNext
        case MediaKey::previousTrack:
            return 0x1008ff16;  // XF86AudioPrev
    }
    return 0x1008ff14;
}

boost::asio::awaitable<std::string> pressMediaKey(ExecutionServices& services, MediaKey key) {
    if (services.mediaPlayers != nullptr) {
        MediaPlayers* players = services.mediaPlayers;
        const auto player =
            co_await runBlocking(services.tasks, [players, key] { return players->send(key); });
        if (player) {
            co_return "Sent to " + *player;
        }
    }
    if (services.keys == nullptr) {
        throw DesktopError(
            "No media player is running and no keyboard is available to send the key");
    }
    KeyInjector* keys = services.keys;
    co_await runBlocking(services.tasks,
                         [keys, key] { keys->pressKey(mediaKeysym(key), KeyModifiers{}); });
    co_return "Success";
}

}  // namespace quindle
