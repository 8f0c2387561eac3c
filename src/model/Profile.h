#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <vector>

#include "model/Action.h"
#include "model/DeckButton.h"

namespace quindle {

/// @brief One page of the deck: its grid, its buttons and the actions they trigger.
struct Profile {
    std::string id;
    std::string name;
    std::string icon;
    int rows = 0;
    int columns = 0;
    std::vector<DeckButton> buttons;
    std::vector<Action> actions;
    /// The applications this page belongs to (Wayland app ids or X11 window classes, matched
    /// without regard to case); absent when none was ever set.
    std::optional<std::vector<std::string>> apps;
    /// Members this build does not know, kept in their stored order and written back.
    boost::json::object unknownMembers;

    bool operator==(const Profile&) const = default;

    /// The built-in deck used on a first start: 5 x 4 grid, seven actions, seven buttons.
    /// Every call yields fresh button ids; everything else is fixed.
    static Profile createDefault();
};

}  // namespace quindle
