#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/Action.h"
#include "model/DeckButton.h"
#include "model/Profile.h"

namespace quindle::test {

// Decks for tests: every field a test does not name gets a plain, valid value, so a test shows
// only what it is about.

/// An action named "Action <id>" unless @p name says otherwise.
inline Action makeAction(std::string id, ActionType type = ActionType::shell,
                         std::string name = {}) {
    Action a;
    a.name = name.empty() ? "Action " + id : std::move(name);
    a.id = std::move(id);
    a.icon = "star";
    a.color = "#3b82f6";
    a.type = type;
    return a;
}

inline Action shellAction(std::string id, std::string command, std::string name = {}) {
    Action a = makeAction(std::move(id), ActionType::shell, std::move(name));
    a.command = std::move(command);
    return a;
}

inline Action chainAction(std::string id, std::vector<std::string> actionIds,
                          std::string name = {}) {
    Action a = makeAction(std::move(id), ActionType::multiAction, std::move(name));
    a.actions = std::move(actionIds);
    return a;
}

inline DeckButton buttonAt(std::string id, int position,
                           std::optional<std::string> actionId = std::nullopt) {
    DeckButton button;
    button.id = std::move(id);
    button.position = position;
    button.actionId = std::move(actionId);
    return button;
}

/// A folder button at @p position holding the buttons @p contents names.
inline DeckButton folderAt(std::string id, int position, std::vector<std::string> contents) {
    DeckButton folder = buttonAt(std::move(id), position);
    folder.isFolder = true;
    folder.folderContents = std::move(contents);
    return folder;
}

/// A profile named "Profile <id>" with a 5 × 4 grid unless the test sets another.
inline Profile makeProfile(std::string id, std::vector<Action> actions = {},
                           std::vector<DeckButton> buttons = {}) {
    Profile p;
    p.name = "Profile " + id;
    p.id = std::move(id);
    p.icon = "star";
    p.rows = 5;
    p.columns = 4;
    p.actions = std::move(actions);
    p.buttons = std::move(buttons);
    return p;
}

}  // namespace quindle::test
