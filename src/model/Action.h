#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <vector>

#include "model/ActionType.h"

namespace quindle {

/// @brief One executable command. Optional fields are kept whatever the kind; only the ones
/// named for the kind are used when it runs. An empty string is a value, not "missing".
///
/// A newer build may store members and kinds this one does not know: they ride along in
/// unknownMembers (and unknownType) so that saving the deck here loses none of them.
struct Action {
    std::string id;
    std::string name;
    std::string icon;
    std::string color;  ///< "#RRGGBB"
    ActionType type = ActionType::shell;
    std::optional<std::string> script;
    std::optional<std::string> command;
    std::optional<std::string> shortcutName;
    std::optional<std::string> url;
    std::optional<std::vector<std::string>> actions;  ///< chain members, in order
    std::optional<std::string> customIcon;            ///< PNG data URL set by the web client
    std::optional<std::string> keyCombo;              ///< e.g. "cmd+shift+t"
    /// A keyboard action whose keys stay down while the finger does ("press"/"release")
    /// instead of being tapped. Stored only when true.
    bool holdKeys = false;
    /// Where the button's live state comes from ({"source": "command", ...}); read by
    /// src/state. Kept as stored so that members of sources this build does not know survive.
    /// Local to this computer: never uploaded, never set by a download.
    std::optional<boost::json::object> state;
    /// The name, icon and color shown instead while the live state is on. Local like state.
    std::optional<boost::json::object> onLook;
    /// The stored "type" text when type is ActionType::unknown; empty otherwise.
    std::string unknownType;
    /// Members this build does not know, in their stored order; written back after the known
    /// ones. For an unknown type this is every member but id, name, icon, color and type.
    boost::json::object unknownMembers;

    bool operator==(const Action&) const = default;
};

}  // namespace quindle
