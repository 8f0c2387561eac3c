#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quindle {

/// @brief A media player on the bus and its MPRIS PlaybackStatus ("Playing", "Paused",
/// "Stopped", or empty when it did not answer).
struct PlayerPlayback {
    std::string name;
    std::string status;
};

/// The player the media keys go to: one that is playing, else one that is paused, else any;
/// among equals the first by name. Nothing for an empty list.
[[nodiscard]] std::optional<std::size_t> chooseMediaPlayer(
    const std::vector<PlayerPlayback>& players);

}  // namespace quindle
