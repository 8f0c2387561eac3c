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

}  // namespace

std::string_view rawValue(ActionType type) {
    for (const auto& [candidate, raw] : kRawValues) {
        if (candidate == type) {
            return raw;
        }
    }
    return {};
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
