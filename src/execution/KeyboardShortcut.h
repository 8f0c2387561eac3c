#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle {

/// @brief A key combination such as "cmd+shift+t", parsed.
struct KeyCombo {
    /// The last piece, lower-cased and trimmed: the key to press or the text to type.
    std::string key;
    /// AppleScript modifier words in the order written ("command down", "shift down", ...);
    /// unknown names are dropped, repeated names repeat.
    std::vector<std::string> modifiers;
    /// The macOS virtual key code when the key has a name in the key table.
    std::optional<int> keyCode;
};

/// Parses a key combination: lower-case, split at '+', drop empty pieces, trim horizontal
/// white space; the last piece is the key, the others are modifier names ("cmd", "⌘",
/// "option", ...; "super", "meta" and "win" give the desktop's Super key). Nothing when there
/// are no pieces at all.
std::optional<KeyCombo> parseKeyCombo(std::string_view combo);

/// The macOS virtual key code of a key name of the key table ("a", "f5", "enter", "esc", "/"),
/// or nothing.
std::optional<int> keyCodeForKeyName(std::string_view name);

/// The System Events script that sends @p combo: "key code N" for keys in the table, else
/// "keystroke" with the key as text (quotes and backslashes escaped), each with a "using {...}"
/// clause when there are modifiers.
std::string keyboardScript(const KeyCombo& combo);

/// @p text as the body of an AppleScript string literal: backslash and double quote escaped.
std::string escapeAppleScriptString(std::string_view text);

}  // namespace quindle
