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
    action.actions = stringArrayMember(request, "actionIds");
    if (withCustomIcon) {
        action.customIcon = stringMember(request, "customIcon");
    }
    return action;
}

}  // namespace quindle
