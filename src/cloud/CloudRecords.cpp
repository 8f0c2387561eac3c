#include "cloud/CloudRecords.h"

#include "model/JsonCodec.h"
#include "model/JsonMembers.h"

namespace quindle {
namespace json = boost::json;
namespace {

template <typename Row, typename Read>
std::vector<Row> decodeRows(std::string_view body, std::string_view table, Read read) {
    const json::value document = parseJson(body);
    if (!document.is_array()) {
        throw JsonDecodeError(std::string(table) + ": expected an array of rows");
    }
    std::vector<Row> rows;
    rows.reserve(document.get_array().size());
    for (const auto& item : document.get_array()) {
        rows.push_back(read(JsonObjectReader(item, table)));
    }
    return rows;
}

}  // namespace

std::vector<CloudProfile> decodeCloudProfiles(std::string_view body) {
    return decodeRows<CloudProfile>(body, "profiles", [](const JsonObjectReader& r) {
        return CloudProfile{r.required<std::string>("id"), r.required<std::string>("name"),
                            r.optional<std::string>("icon"), r.optional<int>("rows"),
                            r.optional<int>("columns")};
    });
}

std::vector<CloudButton> decodeCloudButtons(std::string_view body) {
    return decodeRows<CloudButton>(body, "buttons", [](const JsonObjectReader& r) {
        return CloudButton{r.required<std::string>("id"), r.required<std::string>("profile_id"),
                           r.required<int>("position"), r.optional<std::string>("action_id")};
    });
}

std::vector<CloudAction> decodeCloudActions(std::string_view body) {
    return decodeRows<CloudAction>(body, "actions", [](const JsonObjectReader& r) {
        return CloudAction{
            r.required<std::string>("id"),          r.required<std::string>("name"),
            r.optional<std::string>("icon"),        r.optional<std::string>("color"),
            r.required<std::string>("action_type"), r.optional<std::string>("command"),
            r.optional<std::string>("script")};
    });
}

json::object profileRow(const Profile& profile, const std::string& userId) {
    json::object row;
    row["id"] = profile.id;
    row["user_id"] = userId;
    row["name"] = profile.name;
    row["icon"] = profile.icon;
    row["rows"] = profile.rows;
    row["columns"] = profile.columns;
    return row;
}

json::object actionRow(const Action& action, const std::string& userId) {
    json::object row;
    row["id"] = action.id;
    row["user_id"] = userId;
    row["name"] = action.name;
    row["icon"] = action.icon;
    row["color"] = action.color;
    if (action.type == ActionType::unknown) {
        // Sent back as it came, so the newer build that made it finds it unchanged.
        row["action_type"] = action.unknownType;
        for (const char* column : {"command", "script"}) {
            if (const auto* value = action.unknownMembers.if_contains(column);
                value != nullptr && value->is_string()) {
                row[column] = *value;
            }
        }
        return row;
    }
    row["action_type"] = rawValue(action.type);
    putOptional(row, "command", action.command);
    putOptional(row, "script", action.script);
    return row;
}

json::object buttonRow(const DeckButton& button, const std::string& profileId) {
    json::object row;
    row["id"] = button.id;
    row["profile_id"] = profileId;
    row["position"] = button.position;
    putOptional(row, "action_id", button.actionId);
    return row;
}

}  // namespace quindle
