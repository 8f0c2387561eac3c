#include "ai/GeneratedAction.h"

#include <boost/json/object.hpp>

#include "model/JsonCodec.h"
#include "model/Uuid.h"
#include "state/StateSpec.h"

namespace quindle {
namespace json = boost::json;
namespace {

const json::value* member(const json::object& object, std::string_view key) {
    const json::value* v = object.if_contains(key);
    return (v == nullptr || v->is_null()) ? nullptr : v;
}

std::string stringValue(const json::value& v, std::string_view key) {
    if (!v.is_string()) {
        throw JsonDecodeError("GeneratedAction." + std::string(key) + ": expected a string");
    }
    return std::string(v.get_string());
}

std::string requiredString(const json::object& object, std::string_view key) {
    const json::value* v = member(object, key);
    if (v == nullptr) {
        throw JsonDecodeError("GeneratedAction." + std::string(key) + ": missing");
    }
    return stringValue(*v, key);
}

std::optional<std::string> optionalString(const json::object& object, std::string_view key) {
    const json::value* v = member(object, key);
    if (v == nullptr) {
        return std::nullopt;
    }
    return stringValue(*v, key);
}

std::optional<json::object> optionalObject(const json::object& object, std::string_view key) {
    const json::value* v = member(object, key);
    if (v == nullptr) {
        return std::nullopt;
    }
    if (!v->is_object()) {
        throw JsonDecodeError("GeneratedAction." + std::string(key) + ": expected an object");
    }
    return v->get_object();
}

}  // namespace

GeneratedAction generatedActionFromJson(const json::value& value) {
    const json::object* object = value.if_object();
    if (object == nullptr) {
        throw JsonDecodeError("GeneratedAction: expected an object");
    }
    GeneratedAction generated;
    generated.name = requiredString(*object, "name");
    generated.icon = requiredString(*object, "icon");
    generated.color = requiredString(*object, "color");
    generated.type = requiredString(*object, "type");
    generated.script = optionalString(*object, "script");
    generated.command = optionalString(*object, "command");
    generated.shortcutName = optionalString(*object, "shortcutName");
    generated.state = optionalObject(*object, "state");
    generated.onLook = optionalObject(*object, "onLook");
    return generated;
}

Action makeAction(const GeneratedAction& generated) {
    Action action;
    action.id = newUuidString();
    action.name = generated.name;
    action.icon = generated.icon;
    action.color = generated.color;
    action.type = actionTypeFromRaw(generated.type).value_or(ActionType::appleScript);
    action.script = generated.script;
    action.command = generated.command;
    action.shortcutName = generated.shortcutName;
    if (generated.state) {
        action.state = pausedIfCommand(*generated.state);
    }
    action.onLook = generated.onLook;
    return action;
}

}  // namespace quindle
