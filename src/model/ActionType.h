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
    /// A kind this build does not know (a newer build stored it). The action keeps its stored
    /// type text and members, shows on the deck, and refuses to run or to be edited here.
    unknown,
};

/// What a tap or an edit of an ActionType::unknown action is answered with, word for word.
inline constexpr const char* kNeedsNewerVersion = "This button needs a newer version of Quindle";

/// The raw value written to JSON ("applescript", "multi", "keyboard", ...); empty for unknown,
/// whose text lives on the action.
std::string_view rawValue(ActionType type);

/// The enumerator's own name ("appleScript", "multiAction", ...), as traces show it.
std::string_view caseName(ActionType type);

/// Exact, case-sensitive match against the eight raw values; no value for anything else
/// (never ActionType::unknown: callers decide what an unknown text means to them).
std::optional<ActionType> actionTypeFromRaw(std::string_view raw);

}  // namespace quindle
