#include "recording/RecordedEvent.h"

#include <array>
#include <boost/json/object.hpp>
#include <cmath>
#include <limits>
#include <utility>

#include "model/JsonCodec.h"

namespace quindle {
namespace json = boost::json;
namespace {

constexpr std::array<std::pair<EventType, std::string_view>, 3> kRawValues{{
    {EventType::keyDown, "keyDown"},
    {EventType::leftClick, "leftClick"},
    {EventType::rightClick, "rightClick"},
}};

[[noreturn]] void fail(std::string_view key, std::string_view problem) {
    throw JsonDecodeError("RecordedEvent." + std::string(key) + ": " + std::string(problem));
}

/// The member, or nullptr when it is missing or null.
const json::value* member(const json::object& object, std::string_view key) {
    const json::value* v = object.if_contains(key);
    return (v == nullptr || v->is_null()) ? nullptr : v;
}

const json::value& required(const json::object& object, std::string_view key) {
    const json::value* v = member(object, key);
    if (v == nullptr) {
        fail(key, "missing");
    }
    return *v;
}

double readNumber(const json::value& v, std::string_view key) {
    if (!v.is_number()) {
        fail(key, "expected a number");
    }
    return v.to_number<double>();
}

int readInteger(const json::value& v, std::string_view key) {
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    if (v.is_number()) {
        const double d = v.to_number<double>();
        if (std::trunc(d) == d && d >= lo && d <= hi) {
            return static_cast<int>(d);
        }
    }
    fail(key, "expected an integer");
}

std::string readString(const json::value& v, std::string_view key) {
    if (!v.is_string()) {
        fail(key, "expected a string");
    }
    return std::string(v.get_string());
}

}  // namespace

std::string_view rawValue(EventType type) {
    for (const auto& [candidate, raw] : kRawValues) {
        if (candidate == type) {
            return raw;
        }
    }
    return {};
}

json::value toJson(const RecordedEvent& event) {
    json::object out;
    out["type"] = rawValue(event.type);
    if (event.keyCode) {
        out["keyCode"] = *event.keyCode;
    }
    if (event.character) {
        out["character"] = *event.character;
    }
    json::array modifiers;
    for (const auto& m : event.modifiers) {
        modifiers.emplace_back(m);
    }
    out["modifiers"] = std::move(modifiers);
    out["delay"] = event.delay;
    if (event.x) {
        out["x"] = *event.x;
    }
    if (event.y) {
        out["y"] = *event.y;
    }
    return out;
}

RecordedEvent recordedEventFromJson(const json::value& value) {
    if (!value.is_object()) {
        throw JsonDecodeError("RecordedEvent: expected an object");
    }
    const json::object& object = value.get_object();
    RecordedEvent event;

    const std::string type = readString(required(object, "type"), "type");
    bool known = false;
    for (const auto& [candidate, raw] : kRawValues) {
        if (raw == type) {
            event.type = candidate;
            known = true;
        }
    }
    if (!known) {
        fail("type", "unknown event type");
    }

    const json::value& modifiers = required(object, "modifiers");
    if (!modifiers.is_array()) {
        fail("modifiers", "expected an array of strings");
    }
    for (const auto& m : modifiers.get_array()) {
        event.modifiers.push_back(readString(m, "modifiers"));
    }

    event.delay = readNumber(required(object, "delay"), "delay");
    if (const auto* v = member(object, "keyCode")) {
        event.keyCode = readInteger(*v, "keyCode");
    }
    if (const auto* v = member(object, "character")) {
        event.character = readString(*v, "character");
    }
    if (const auto* v = member(object, "x")) {
        event.x = readNumber(*v, "x");
    }
    if (const auto* v = member(object, "y")) {
        event.y = readNumber(*v, "y");
    }
    return event;
}

}  // namespace quindle
