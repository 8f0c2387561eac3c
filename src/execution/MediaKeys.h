#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "execution/ExecutionServices.h"
#include "platform/MediaPlayers.h"

namespace quindle {

/// @brief The media key a key name of a "keyboard" action stands for: "playpause",
/// "nexttrack", "previoustrack" (any letter case); nothing for other names.
std::optional<MediaKey> mediaKeyNamed(std::string_view name);

/// @brief The X keysym of the keyboard's own key for @p key (XF86AudioPlay, ...).
std::uint32_t mediaKeysym(MediaKey key);

/// @brief Presses @p key: sent to an MPRIS player of the session when one is running, else
/// typed as the XF86 media key. Yields "Sent to <player>" or "Success"; throws DesktopError
/// when neither way is available or the player refuses. Never blocks the awaiting thread.
boost::asio::awaitable<std::string> pressMediaKey(ExecutionServices& services, MediaKey key);

}  // namespace quindle
