#include "model/ActionType.h"

#include <array>
#include <utility>

namespace quindle {
namespace {

constexpr std::array<std::pair<ActionType, std::string_view>, 8> kRawValues{{
    {ActionType::appleScript, "applescript"},
    {ActionType::shell, "shell"},
    {ActionType::shortcut, "shortcut"},
    {ActionType::chrome, "chrome"},
    {ActionType::vscode, "vscode"},
    {ActionType::system, "system"},
    {ActionType::multiAction, "multi"},
    {ActionType::keyboardShortcut, "keyboard"},
}};

constexpr std::array<std::pair<ActionType, std::string_view>, 9> kCaseNames{{
    {ActionType::appleScript, "appleScript"},
    {ActionType::shell, "shell"},
    {ActionType::shortcut, "shortcut"},
    {ActionType::chrome, "chrome"},
    {ActionType::vscode, "vscode"},
    {ActionType::system, "system"},
    {ActionType::multiAction, "multiAction"},
    {ActionType::keyboardShortcut, "keyboardShortcut"},
    {ActionType::unknown, "unknown"},
}};

template <std::size_t N>
std::string_view lookup(const std::array<std::pair<ActionType, std::string_view>, N>& table,
                        ActionType type) {
    for (const auto& [candidate, text] : table) {
        if (candidate == type) {
            return text;
        }
    }
    return {};
}

}  // namespace

std::string_view caseName(ActionType type) {
    return lookup(kCaseNames, type);
}

std::string_view rawValue(ActionType type) {
    return lookup(kRawValues, type);
}

std::optional<ActionType> actionTypeFromRaw(std::string_view raw) {
    for (const auto& [type, candidate] : kRawValues) {
        if (candidate == raw) {
            return type;
        }
    }
    return std::nullopt;
}

}  // namespace quindle
