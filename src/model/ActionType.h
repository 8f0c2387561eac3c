#pragma once

#include <optional>
#include <string_view>

namespace quindle {

/// @brief The kind of an action, stored in JSON as its raw string ("shell", "multi", ...).
enum class ActionType {
    appleScript,
    shell,
    shortcut,
    chrome,
    vscode,
    system,
    multiAction,
    keyboardShortcut,
};

/// The raw value written to JSON ("applescript", "multi", "keyboard", ...).
std::string_view rawValue(ActionType type);

/// The enumerator's own name ("appleScript", "multiAction", ...), as traces show it.
std::string_view caseName(ActionType type);

/// Exact, case-sensitive match against the eight raw values; no value for anything else.
std::optional<ActionType> actionTypeFromRaw(std::string_view raw);

}  // namespace quindle
