#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/MainQueue.h"
#include "platform/WatchSubscription.h"

namespace quindle {

/// @brief What the media player the media keys pick is playing, or why that cannot be known.
struct MediaStatus {
    /// The player's bus name; empty when no player is on the bus.
    std::string player;
    /// The track's artists, joined with ", ".
    std::string artist;
    std::string title;
    bool playing = false;
    /// Not empty when the session bus cannot be reached: a sentence.
    std::string error;

    bool operator==(const MediaStatus&) const = default;
};

/// @brief Follows the MPRIS players of the session from their D-Bus signals: the player the
/// media keys pick (see chooseMediaPlayer) and its track and playback status.
///
/// Every subscriber shares one bus connection, made when the first subscribes and dropped
/// when the last leaves. Subscribe and end subscriptions on the main queue; listeners run
/// there too. Subscriptions must end before the watch is destroyed.
class MediaWatch {
  public:
    using Listener = std::function<void(const MediaStatus&)>;
    virtual ~MediaWatch() = default;
    /// Calls @p listener with every new status (at once with the current one, if known).
    [[nodiscard]] virtual std::unique_ptr<WatchSubscription> subscribe(Listener listener) = 0;
};

/// @brief Where and how the system media watch connects.
struct MediaWatchOptions {
    /// A D-Bus address; empty for the user's session bus ($DBUS_SESSION_BUS_ADDRESS, else
    /// $XDG_RUNTIME_DIR/bus).
    std::string busAddress;
    /// After the bus is lost or cannot be reached, the next try waits this long, doubling
    /// with each failure up to retryLongest.
    std::chrono::milliseconds retryFirst{500};
    std::chrono::milliseconds retryLongest{30'000};
    /// The longest a player may take to answer a property read.
    std::chrono::milliseconds callTimeout{2'000};
};

/// MPRIS through sd-bus, on a thread of its own.
std::unique_ptr<MediaWatch> makeSystemMediaWatch(MainQueue& mainQueue,
                                                 MediaWatchOptions options = {});

}  // namespace quindle
