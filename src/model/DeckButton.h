#pragma once

#include <boost/json/object.hpp>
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
    /// Members this build does not know, kept in their stored order and written back.
    boost::json::object unknownMembers;

    bool operator==(const DeckButton&) const = default;
};

}  // namespace quindle
