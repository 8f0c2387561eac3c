#include "server/ActionRequest.h"

#include "server/RequestMembers.h"

namespace quindle {

Action actionFromRequest(const boost::json::object& request, std::string id, bool withCustomIcon) {
    Action action;
    action.id = std::move(id);
    action.name = stringMember(request, "name").value_or("");
    action.icon = stringMember(request, "icon").value_or("star.fill");
    action.color = stringMember(request, "color").value_or("#3b82f6");
    const std::string type = stringMember(request, "type").value_or("");
    if (type == "chain") {
        action.type = ActionType::multiAction;
    } else {
        action.type = actionTypeFromRaw(type).value_or(ActionType::appleScript);
    }
    action.script = stringMember(request, "script");
    action.command = stringMember(request, "command");
    action.shortcutName = stringMember(request, "shortcutName");
    action.keyCombo = stringMember(request, "keyCombo");
    action.holdKeys = action.type == ActionType::keyboardShortcut &&
                      boolMember(request, "holdKeys").value_or(false);
    action.actions = stringArrayMember(request, "actionIds");
    // The live state and its look as the request gives them; null asks to remove one (an
    // empty object stands for that until the edit is applied).
    for (auto [key, member] : {std::pair{"state", &action.state}, {"onLook", &action.onLook}}) {
        if (const auto* value = request.if_contains(key)) {
            if (value->is_object()) {
                *member = value->get_object();
            } else if (value->is_null()) {
                *member = boost::json::object();
            }
        }
    }
    if (withCustomIcon) {
        action.customIcon = stringMember(request, "customIcon");
    }
    return action;
}

}  // namespace quindle
