/*
 * Converts actions, buttons, profiles and settings to and from Boost.JSON values, and whole
 * profile lists and settings to and from text. Writers fill an object member by member and append
 * the record's unknownMembers last. Readers go through a JsonObjectReader, whose reads mark keys
 * as known, so unknownMembers() must be taken after every known read. Decoding throws
 * JsonDecodeError at the first bad member, so one bad button or action fails its profile and the
 * whole profile list.
 */
#include "model/JsonCodec.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cmath>
#include <limits>
#include <optional>

#include "model/GridSize.h"
#include "model/JsonMembers.h"

namespace quindle {
namespace json = boost::json;
namespace {

// Copies each string in order; reserving first avoids regrowth on long lists.
json::array stringArray(const std::vector<std::string>& items) {
    json::array out;
    out.reserve(items.size());
    for (const auto& s : items) {
        out.emplace_back(s);
    }
    return out;
}

// Uses the toJson overload for the element type, so one template serves buttons, actions and
// profiles, keeping their order.
template <typename Record>
json::array recordArray(const std::vector<Record>& items) {
    json::array out;
    out.reserve(items.size());
    for (const auto& item : items) {
        out.push_back(toJson(item));
    }
    return out;
}

// A non-array fails with record.key; any element whose reader throws aborts the whole array, so no
// partial list is ever returned.
template <typename Record, typename Reader>
std::vector<Record> readArray(const json::value& v, std::string_view record, std::string_view key,
                              Reader read) {
    if (!v.is_array()) {
        failJsonMember(record, key, "expected an array");
    }
    std::vector<Record> out;
    out.reserve(v.get_array().size());
    for (const auto& item : v.get_array()) {
        out.push_back(read(item));
    }
    return out;
}

/// An object member as stored, or nothing when it is missing or null; any other kind of value
/// fails the record.
std::optional<json::object> optionalObject(const JsonObjectReader& r, std::string_view key) {
    // member() also marks the key as known, so state and onLook are not repeated among
    // unknownMembers; the error names Action because only actionFromJson uses this helper.
    const json::value* v = r.member(key);
    if (v == nullptr) {
        return std::nullopt;
    }
    if (!v->is_object()) {
        failJsonMember("Action", key, "expected an object");
    }
    // The stored object is copied into the optional as is; its contents are not checked.
    return v->get_object();
}

}  // namespace

json::value toJson(const Action& a) {
    json::object o;
    o["id"] = a.id;
    o["name"] = a.name;
    o["icon"] = a.icon;
    o["color"] = a.color;
    // An unknown-type action writes back the exact type text it was read with, so a newer build
    // still recognises its kind.
    if (a.type == ActionType::unknown) {
        o["type"] = a.unknownType;
    } else {
        o["type"] = rawValue(a.type);
    }
    putOptional(o, "script", a.script);
    putOptional(o, "command", a.command);
    putOptional(o, "shortcutName", a.shortcutName);
    putOptional(o, "url", a.url);
    // A missing list writes nothing, while an empty list writes an empty array, so the two stay
    // distinct on a round trip.
    if (a.actions) {
        o["actions"] = stringArray(*a.actions);
    }
    putOptional(o, "customIcon", a.customIcon);
    putOptional(o, "keyCombo", a.keyCombo);
    // Written only when true; actionFromJson reads a missing holdKeys as false, so omitting false
    // loses nothing.
    if (a.holdKeys) {
        o["holdKeys"] = true;
    }
    if (a.state) {
        o["state"] = *a.state;
    }
    if (a.onLook) {
        o["onLook"] = *a.onLook;
    }
    putUnknownMembers(o, a.unknownMembers);
    return o;
}

// id, position and isFolder are always written because buttonFromJson requires them; the other
// members appear only when set.
json::value toJson(const DeckButton& b) {
    json::object o;
    o["id"] = b.id;
    o["position"] = b.position;
    putOptional(o, "actionId", b.actionId);
    o["isFolder"] = b.isFolder;
    if (b.folderContents) {
        o["folderContents"] = stringArray(*b.folderContents);
    }
    putOptional(o, "name", b.name);
    putOptional(o, "icon", b.icon);
    putOptional(o, "color", b.color);
    putOptional(o, "holdActionId", b.holdActionId);
    putUnknownMembers(o, b.unknownMembers);
    return o;
}

json::value toJson(const Profile& p) {
    json::object o;
    o["id"] = p.id;
    o["name"] = p.name;
    o["icon"] = p.icon;
    o["rows"] = p.rows;
    o["columns"] = p.columns;
    // Both arrays are written even when empty, since profileFromJson fails a profile that lacks
    // either.
    o["buttons"] = recordArray(p.buttons);
    o["actions"] = recordArray(p.actions);
    if (p.apps) {
        o["apps"] = stringArray(*p.apps);
    }
    putUnknownMembers(o, p.unknownMembers);
    return o;
}

json::value toJson(const AppSettings& s) {
    json::object o;
    o["serverPort"] = s.serverPort;
    putOptional(o, "claudeApiKey", s.claudeApiKey);
    o["launchAtLogin"] = s.launchAtLogin;
    o["showNotifications"] = s.showNotifications;
    o["requirePairing"] = s.requirePairing;
    o["cloudEnabled"] = s.cloudEnabled;
    o["autoSyncEnabled"] = s.autoSyncEnabled;
    putOptional(o, "supabaseUrl", s.supabaseUrl);
    putOptional(o, "supabaseAnonKey", s.supabaseAnonKey);
    putOptional(o, "desktopId", s.desktopId);
    putOptional(o, "pairingCode", s.pairingCode);
    putOptional(o, "cloudUserId", s.cloudUserId);
    putOptional(o, "cloudAccessToken", s.cloudAccessToken);
    putOptional(o, "cloudRefreshToken", s.cloudRefreshToken);
    putOptional(o, "cloudUserEmail", s.cloudUserEmail);
    // Written only as "require"; false omits the member, which settingsFromJson also reads as
    // false.
    if (s.lanHttpsRequired) {
        o["lanHttps"] = "require";
    }
    if (s.useUinput) {
        o["useUinput"] = true;
    }
    if (s.recordFromInputDevices) {
        o["recordFromInputDevices"] = true;
    }
    putUnknownMembers(o, s.unknownMembers);
    return o;
}

Action actionFromJson(const json::value& v) {
    JsonObjectReader r(v, "Action");
    Action a;
    a.id = r.required<std::string>("id");
    a.name = r.required<std::string>("name");
    a.icon = r.required<std::string>("icon");
    a.color = r.required<std::string>("color");
    const auto type = r.required<std::string>("type");
    const auto parsed = actionTypeFromRaw(type);
    if (!parsed) {
        // A kind from a newer build: everything it stored is kept as it is, for that build.
        a.type = ActionType::unknown;
        a.unknownType = type;
        // Reading stopped at type, so every later member, such as script or url, lands here and
        // toJson writes it back after type.
        a.unknownMembers = r.unknownMembers();
        return a;
    }
    a.type = *parsed;
    a.script = r.optional<std::string>("script");
    a.command = r.optional<std::string>("command");
    a.shortcutName = r.optional<std::string>("shortcutName");
    a.url = r.optional<std::string>("url");
    a.actions = r.optional<std::vector<std::string>>("actions");
    a.customIcon = r.optional<std::string>("customIcon");
    a.keyCombo = r.optional<std::string>("keyCombo");
    // A missing or null holdKeys reads as false; a value of another type still fails the action.
    a.holdKeys = r.optional<bool>("holdKeys").value_or(false);
    a.state = optionalObject(r, "state");
    a.onLook = optionalObject(r, "onLook");
    // Taken after all reads, since only keys already asked for count as known.
    a.unknownMembers = r.unknownMembers();
    return a;
}

DeckButton buttonFromJson(const json::value& v) {
    JsonObjectReader r(v, "DeckButton");
    DeckButton b;
    b.id = r.required<std::string>("id");
    // Must be an integer that fits an int: 3.0 is accepted, 3.5 or "3" fails the button; its range
    // is not checked here.
    b.position = r.required<int>("position");
    b.actionId = r.optional<std::string>("actionId");
    b.isFolder = r.required<bool>("isFolder");
    b.folderContents = r.optional<std::vector<std::string>>("folderContents");
    b.name = r.optional<std::string>("name");
    b.icon = r.optional<std::string>("icon");
    b.color = r.optional<std::string>("color");
    b.holdActionId = r.optional<std::string>("holdActionId");
    b.unknownMembers = r.unknownMembers();
    return b;
}

Profile profileFromJson(const json::value& v) {
    JsonObjectReader r(v, "Profile");
    Profile p;
    p.id = r.required<std::string>("id");
    p.name = r.required<std::string>("name");
    p.icon = r.required<std::string>("icon");
    p.rows = r.required<int>("rows");
    p.columns = r.required<int>("columns");
    // Clamped before buttons and actions are read, so the log line appears even if a later member
    // fails. Example: rows 0 and columns 40 become 1 and 12.
    clampGridSize(p, "a saved deck");
    // Read through member() because convertJsonMember has no case for arrays of records; a missing
    // or null member fails the profile.
    const json::value* buttons = r.member("buttons");
    const json::value* actions = r.member("actions");
    if (buttons == nullptr) {
        failJsonMember("Profile", "buttons", "missing");
    }
    if (actions == nullptr) {
        failJsonMember("Profile", "actions", "missing");
    }
    // A button or action that fails to decode throws out of readArray and fails this whole
    // profile.
    p.buttons = readArray<DeckButton>(*buttons, "Profile", "buttons", buttonFromJson);
    p.actions = readArray<Action>(*actions, "Profile", "actions", actionFromJson);
    p.apps = r.optional<std::vector<std::string>>("apps");
    p.unknownMembers = r.unknownMembers();
    return p;
}

AppSettings settingsFromJson(const json::value& v) {
    JsonObjectReader r(v, "AppSettings");
    AppSettings s;
    // readInto keeps the default when the member is missing or null, but a value of the wrong type
    // still throws.
    r.readInto("serverPort", s.serverPort);
    s.claudeApiKey = r.optional<std::string>("claudeApiKey");
    r.readInto("launchAtLogin", s.launchAtLogin);
    r.readInto("showNotifications", s.showNotifications);
    r.readInto("requirePairing", s.requirePairing);
    r.readInto("cloudEnabled", s.cloudEnabled);
    r.readInto("autoSyncEnabled", s.autoSyncEnabled);
    s.supabaseUrl = r.optional<std::string>("supabaseUrl");
    s.supabaseAnonKey = r.optional<std::string>("supabaseAnonKey");
    s.desktopId = r.optional<std::string>("desktopId");
    s.pairingCode = r.optional<std::string>("pairingCode");
    s.cloudUserId = r.optional<std::string>("cloudUserId");
    s.cloudAccessToken = r.optional<std::string>("cloudAccessToken");
    s.cloudRefreshToken = r.optional<std::string>("cloudRefreshToken");
    s.cloudUserEmail = r.optional<std::string>("cloudUserEmail");
    r.readInto("useUinput", s.useUinput);
    r.readInto("recordFromInputDevices", s.recordFromInputDevices);
    // Anything but "require" keeps both protocols: a typo never locks the phones out.
    s.lanHttpsRequired =
        r.optional<std::string>("lanHttps") == std::optional<std::string>("require");
    s.unknownMembers = r.unknownMembers();
    return s;
}

// A number arrives as int64, uint64 or double depending on its text; each kind is range-checked
// against int before the cast. Example: 3000000000 is above the int maximum and gives nothing,
// while 5.0 equals its trunc and gives 5.
std::optional<int> jsonInteger(const json::value& v) {
    constexpr auto lo = std::numeric_limits<int>::min();
    constexpr auto hi = std::numeric_limits<int>::max();
    if (v.is_int64() && v.get_int64() >= lo && v.get_int64() <= hi) {
        return static_cast<int>(v.get_int64());
    }
    if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(hi)) {
        return static_cast<int>(v.get_uint64());
    }
    // NaN fails the trunc comparison and infinities fail the range check, so neither reaches the
    // cast.
    if (v.is_double() && std::trunc(v.get_double()) == v.get_double() && v.get_double() >= lo &&
        v.get_double() <= hi) {
        return static_cast<int>(v.get_double());
    }
    return std::nullopt;
}

// Parses with an error code instead of exceptions, then raises JsonDecodeError, so callers catch
// one type for bad text and bad records.
json::value parseJson(std::string_view text) {
    boost::system::error_code ec;
    json::value v = json::parse(text, ec);
    if (ec) {
        throw JsonDecodeError("not valid JSON: " + ec.message());
    }
    return v;
}

std::string encodeProfiles(const std::vector<Profile>& profiles) {
    // A profile list is stored as a bare JSON array, not wrapped in an object.
    return json::serialize(recordArray(profiles));
}

std::vector<Profile> decodeProfiles(std::string_view text) {
    // The top-level value must be an array; having no key, its errors are named profiles.[].
    return readArray<Profile>(parseJson(text), "profiles", "[]", profileFromJson);
}

std::string encodeSettings(const AppSettings& settings) {
    return json::serialize(toJson(settings));
}

AppSettings decodeSettings(std::string_view text) {
    return settingsFromJson(parseJson(text));
}

}  // namespace quindle
