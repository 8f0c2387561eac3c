#include "model/ChainPause.h"

#include <regex>

namespace quindle {

Action makeChainPause(std::string id, long tenths) {
    const std::string amount =
        std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "");
    Action pause;
    pause.id = std::move(id);
    pause.name = "Pause " + amount + " s";
    pause.icon = "hourglass";
    pause.color = "#64748b";
    pause.type = ActionType::appleScript;
    pause.script = "delay " + amount;
    return pause;
}

bool isChainPause(const Action& action) {
    static const std::regex kDelay(R"(delay [0-9]+(\.[0-9]+)?)");
    return action.type == ActionType::appleScript && action.script &&
           std::regex_match(*action.script, kDelay);
}

}  // namespace quindle
