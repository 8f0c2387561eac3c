#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quindle {

/// @brief The media keys a deck button can press.
enum class MediaKey { playPause, nextTrack, previousTrack };

/// @brief The media players of the user's session, reached through the MPRIS D-Bus interface.
///
/// Calls block for a few D-Bus round trips: run them through runBlocking, never on a network or
/// main thread. Safe to call from several threads at once (each call uses its own connection).
class MediaPlayers {
  public:
    virtual ~MediaPlayers() = default;

    /// Sends @p key to the player that is playing, else to a paused one, else to the first
    /// player on the session bus (names sorted). Yields that player's bus name, or nothing when
    /// there is no session bus or no player on it. Throws DesktopError when the player refuses.
    virtual std::optional<std::string> send(MediaKey key) = 0;
};

/// MPRIS through sd-bus on the session bus of this user ($DBUS_SESSION_BUS_ADDRESS, else
/// $XDG_RUNTIME_DIR/bus). Never fails to construct; the bus is opened per call.
std::unique_ptr<MediaPlayers> makeSystemMediaPlayers();

}  // namespace quindle
