#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/ActionType.h"

namespace quindle {

/// @brief One executable command. Optional fields are kept whatever the kind; only the ones
/// named for the kind are used when it runs. An empty string is a value, not "missing".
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

    bool operator==(const Action&) const = default;
};

}  // namespace quindle
