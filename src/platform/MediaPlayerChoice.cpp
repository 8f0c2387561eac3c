#include "platform/MediaPlayerChoice.h"

namespace quindle {
namespace {

int rank(const std::string& status) {
    return status == "Playing" ? 0 : status == "Paused" ? 1 : 2;
}

}  // namespace

std::optional<std::size_t> chooseMediaPlayer(const std::vector<PlayerPlayback>& players) {
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < players.size(); ++i) {
        if (!chosen) {
            chosen = i;
            continue;
        }
        const auto& best = players[*chosen];
        const int r = rank(players[i].status);
        const int bestRank = rank(best.status);
        if (r < bestRank || (r == bestRank && players[i].name < best.name)) {
            chosen = i;
        }
    }
    return chosen;
}

}  // namespace quindle
