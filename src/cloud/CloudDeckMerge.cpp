#include "cloud/CloudDeckMerge.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

#include "model/GridSize.h"
#include "model/JsonCodec.h"

namespace quindle {
namespace {

constexpr const char* kDefaultIcon = "star.fill";
constexpr const char* kDefaultColor = "#007AFF";
constexpr int kDefaultRows = 3;
constexpr int kDefaultColumns = 4;

template <typename Record>
const Record* findById(const std::vector<Record>& records, const std::string& id) {
    for (const auto& record : records) {
        if (record.id == id) {
            return &record;
        }
    }
    return nullptr;
}

/// The first local copy of an action: in @p home first, then in any profile.
const Action* findLocalAction(const Profile* home, const std::vector<Profile>& local,
                              const std::string& id) {
    if (home != nullptr) {
        if (const Action* found = findById(home->actions, id)) {
            return found;
        }
    }
    for (const auto& profile : local) {
        if (const Action* found = findById(profile.actions, id)) {
            return found;
        }
    }
    return nullptr;
}

/// Folder buttons and the ids folders list.
std::unordered_set<std::string> localOnlyButtons(const std::vector<DeckButton>& buttons) {
    std::unordered_set<std::string> ids;
    for (const auto& button : buttons) {
        if (button.isFolder) {
            ids.insert(button.id);
            if (button.folderContents) {
                ids.insert(button.folderContents->begin(), button.folderContents->end());
            }
        }
    }
    return ids;
}

DeckButton mergeButton(const DeckButton* local, const CloudButton& row) {
    DeckButton button = local != nullptr ? *local : DeckButton{};
    button.id = row.id;
    button.position = row.position;
    button.actionId = row.action_id;
    return button;
}

/// Sets @p key to the column's value, or removes it when the row has none.
void putColumn(boost::json::object& members, std::string_view key,
               const std::optional<std::string>& column) {
    if (column) {
        members[key] = *column;
    } else {
        members.erase(key);
    }
}

/// @p action as a kind this build does not know: every member it had beyond the four shown
/// ones is kept as stored JSON, so nothing of it can run here, whatever its command says.
Action asUnknownType(const Action& action, const CloudAction& row) {
    boost::json::object members;
    if (action.type == ActionType::unknown) {
        members = action.unknownMembers;
    } else {
        const boost::json::value stored = toJson(action);
        for (const auto& member : stored.as_object()) {
            const auto key = member.key();
            if (key != "id" && key != "name" && key != "icon" && key != "color" && key != "type") {
                members.emplace(key, member.value());
            }
        }
    }
    putColumn(members, "command", row.command);
    putColumn(members, "script", row.script);
    Action unknown;
    unknown.id = action.id;
    unknown.name = action.name;
    unknown.icon = action.icon;
    unknown.color = action.color;
    unknown.type = ActionType::unknown;
    unknown.unknownType = row.action_type;
    unknown.unknownMembers = std::move(members);
    return unknown;
}

/// A local action of a kind this build does not know, read again as @p type now that a row
/// names a kind it does. Members that do not fit that kind leave only the shown ones.
Action asKnownType(const Action& action, ActionType type) {
    boost::json::value stored = toJson(action);
    stored.as_object()["type"] = rawValue(type);
    try {
        return actionFromJson(stored);
    } catch (const JsonDecodeError&) {
        Action known;
        known.id = action.id;
        known.name = action.name;
        known.icon = action.icon;
        known.color = action.color;
        known.type = type;
        return known;
    }
}

Action mergeAction(const Action* local, const CloudAction& row) {
    Action action = local != nullptr ? *local : Action{};
    action.id = row.id;
    action.name = row.name;
    action.icon = row.icon ? *row.icon : (local != nullptr ? local->icon : kDefaultIcon);
    action.color = row.color ? *row.color : (local != nullptr ? local->color : kDefaultColor);
    const auto type = actionTypeFromRaw(row.action_type);
    if (!type) {
        // A row from a newer build: its command means what that build says it means, so it
        // never becomes a shell command here.
        return asUnknownType(action, row);
    }
    if (action.type == ActionType::unknown) {
        action = asKnownType(action, *type);
    }
    action.type = *type;
    action.command = row.command;
    action.script = row.script;
    return action;
}

/// Local records in local order (replaced where a row has the same id), then rows new to the
/// list in row order.
template <typename Record, typename Row, typename Merge>
std::vector<Record> mergeList(const std::vector<Record>& local, const std::vector<const Row*>& rows,
                              Merge merge) {
    std::unordered_map<std::string, const Row*> rowById;
    for (const Row* row : rows) {
        rowById.emplace(row->id, row);
    }
    std::vector<Record> out;
    out.reserve(local.size() + rows.size());
    std::unordered_set<std::string> placed;
    for (const auto& record : local) {
        auto it = rowById.find(record.id);
        if (it != rowById.end() && placed.insert(record.id).second) {
            out.push_back(merge(&record, *it->second));
        } else {
            out.push_back(record);
        }
    }
    for (const Row* row : rows) {
        if (placed.insert(row->id).second) {
            out.push_back(merge(nullptr, *row));
        }
    }
    return out;
}

Profile mergeProfile(const Profile* local, const std::vector<Profile>& allLocal,
                     const CloudProfile& row, const CloudDeck& cloud) {
    // A row for a button that is in a folder here (it may have been uploaded before it moved
    // in) is left out: the folder keeps it where it is.
    std::unordered_set<std::string> localOnly;
    if (local != nullptr) {
        localOnly = localOnlyButtons(local->buttons);
    }
    std::vector<const CloudButton*> buttonRows;
    std::unordered_set<std::string> namedActions;
    for (const auto& button : cloud.buttons) {
        if (button.profile_id == row.id) {
            if (localOnly.count(button.id) == 0) {
                buttonRows.push_back(&button);
            }
            if (button.action_id) {
                namedActions.insert(*button.action_id);
            }
        }
    }
    std::vector<const CloudAction*> actionRows;
    std::unordered_set<std::string> taken;
    for (const auto& action : cloud.actions) {
        if (namedActions.count(action.id) != 0 && taken.insert(action.id).second) {
            actionRows.push_back(&action);
        }
    }

    Profile profile = local != nullptr ? *local : Profile{};
    profile.id = row.id;
    profile.name = row.name;
    profile.icon = row.icon ? *row.icon : (local != nullptr ? local->icon : kDefaultIcon);
    profile.rows = row.rows ? *row.rows : (local != nullptr ? local->rows : kDefaultRows);
    profile.columns =
        row.columns ? *row.columns : (local != nullptr ? local->columns : kDefaultColumns);
    clampGridSize(profile, "the cloud");

    const std::vector<DeckButton> noButtons;
    const std::vector<Action> noActions;
    profile.buttons = mergeList(local != nullptr ? local->buttons : noButtons, buttonRows,
                                [](const DeckButton* mine, const CloudButton& cloudRow) {
                                    return mergeButton(mine, cloudRow);
                                });
    profile.actions =
        mergeList(local != nullptr ? local->actions : noActions, actionRows,
                  [&](const Action* mine, const CloudAction& cloudRow) {
                      // A copy living in another profile still knows the fields
                      // the cloud does not carry.
                      const Action* known =
                          mine != nullptr ? mine : findLocalAction(local, allLocal, cloudRow.id);
                      return mergeAction(known, cloudRow);
                  });
    return profile;
}

}  // namespace

std::vector<Profile> mergeCloudDeck(const std::vector<Profile>& local, const CloudDeck& cloud) {
    std::vector<Profile> merged = local;
    for (const auto& row : cloud.profiles) {
        Profile* mine = nullptr;
        for (auto& profile : merged) {
            if (profile.id == row.id) {
                mine = &profile;
                break;
            }
        }
        if (mine != nullptr) {
            *mine = mergeProfile(mine, local, row, cloud);
        } else {
            merged.push_back(mergeProfile(nullptr, local, row, cloud));
        }
    }
    return merged;
}

std::vector<DeckButton> cloudButtons(const std::vector<DeckButton>& buttons) {
    const auto localOnly = localOnlyButtons(buttons);
    std::vector<DeckButton> out;
    for (const auto& button : buttons) {
        if (localOnly.count(button.id) == 0) {
            out.push_back(button);
        }
    }
    return out;
}

std::vector<Profile> rebuildProfiles(const CloudDeck& cloud) {
    return mergeCloudDeck({}, cloud);
}

}  // namespace quindle
