#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>

#include "model/Action.h"

namespace quindle {

/// @brief The action description the AI model answers with.
struct GeneratedAction {
    std::string name;
    std::string icon;
    std::string color;
    std::string type;  ///< an ActionType raw value, if the model kept to the instructions
    std::optional<std::string> script;
    std::optional<std::string> command;
    std::optional<std::string> shortcutName;
    std::optional<boost::json::object> state;   ///< the live state, as the model wrote it
    std::optional<boost::json::object> onLook;  ///< the look while the state is on
};

/// Reads the model's object: "name", "icon", "color" and "type" are required strings, "state"
/// and "onLook" optional objects, the others optional strings; unknown members are ignored.
/// Throws JsonDecodeError.
GeneratedAction generatedActionFromJson(const boost::json::value& json);

/// A new action with a fresh id; a "type" that names no ActionType makes an AppleScript action.
/// A state command is stored paused: nobody on this computer has seen it yet, so it waits for a
/// paired device to allow it instead of running as soon as a phone views its button.
[[nodiscard]] Action makeAction(const GeneratedAction& generated);

}  // namespace quindle
