#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quindle {

/// @brief One occupied cell of a profile's grid: of the top level, or of the folder whose
/// folderContents lists its id (see FolderTree.h).
struct DeckButton {
    std::string id;
    int position = 0;  ///< cell index, counted from 0
    std::optional<std::string> actionId;
    bool isFolder = false;
    std::optional<std::vector<std::string>> folderContents;  ///< ids of the buttons inside
    /// Members this build does not know, kept in their stored order and written back.
    boost::json::object unknownMembers;
    // Later members come last and start empty, so a button written as {id, position, ...,
    // unknownMembers} still means what it did.
    /// A folder's face (a folder is not an action): its name, icon and "#RRGGBB" color. Other
    /// buttons show their action's face and leave these unset.
    std::optional<std::string> name{};
    std::optional<std::string> icon{};
    std::optional<std::string> color{};
    /// The action a long press runs instead of the tap's.
    std::optional<std::string> holdActionId{};

    bool operator==(const DeckButton&) const = default;
};

}  // namespace quindle
