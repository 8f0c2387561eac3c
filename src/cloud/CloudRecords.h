#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/Profile.h"

namespace quindle {

// The rows of the backend's three tables as downloads read them. Members are named after the
// columns. Members a row has beyond these (such as "user_id", or an embedded "profiles" object
// in a buttons row) are ignored.

/// @brief A row of the "profiles" table.
struct CloudProfile {
    std::string id;
    std::string name;
    std::optional<std::string> icon;
    std::optional<int> rows;
    std::optional<int> columns;

    bool operator==(const CloudProfile&) const = default;
};

/// @brief A row of the "buttons" table; it reaches its user through its profile.
struct CloudButton {
    std::string id;
    std::string profile_id;
    int position = 0;
    std::optional<std::string> action_id;

    bool operator==(const CloudButton&) const = default;
};

/// @brief A row of the "actions" table. Actions have no profile column: a profile's actions are
/// the ones its buttons name.
struct CloudAction {
    std::string id;
    std::string name;
    std::optional<std::string> icon;
    std::optional<std::string> color;
    std::string action_type;
    std::optional<std::string> command;
    std::optional<std::string> script;

    bool operator==(const CloudAction&) const = default;
};

/// @brief Everything one download brings back, each list in the order the backend sent it.
struct CloudDeck {
    std::vector<CloudProfile> profiles;
    std::vector<CloudButton> buttons;
    std::vector<CloudAction> actions;
};

// A reply body that is not a JSON array of such rows (an error object, a row without a required
// member or with a member of the wrong JSON type) throws JsonDecodeError as a whole.
std::vector<CloudProfile> decodeCloudProfiles(std::string_view body);
std::vector<CloudButton> decodeCloudButtons(std::string_view body);
std::vector<CloudAction> decodeCloudActions(std::string_view body);

// The rows an upload writes. Optional members whose local value is absent are left out, and so
// are members this build does not know: they stay on this computer. An action of a kind this
// build does not know is sent with its stored type text, command and script.
boost::json::object profileRow(const Profile& profile, const std::string& userId);
boost::json::object actionRow(const Action& action, const std::string& userId);
boost::json::object buttonRow(const DeckButton& button, const std::string& profileId);

}  // namespace quindle
