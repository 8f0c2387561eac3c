#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quindle {

/// @brief One occupied cell of a profile's grid.
struct DeckButton {
    std::string id;
    int position = 0;  ///< cell index, counted from 0
    std::optional<std::string> actionId;
    bool isFolder = false;
    std::optional<std::vector<std::string>> folderContents;

    bool operator==(const DeckButton&) const = default;
};

}  // namespace quindle
