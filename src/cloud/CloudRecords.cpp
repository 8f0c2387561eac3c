#include "cloud/CloudRecords.h"

#include "model/JsonCodec.h"

namespace quindle {
namespace json = boost::json;
namespace {

/// Typed reads of one row; every failure names the table and the column.
class RowReader {
public:
    RowReader(const json::value& v, std::string_view table) : table_(table) {
        if (!v.is_object()) {
            throw JsonDecodeError(std::string(table) + " row: expected an object");
        }
        row_ = &v.get_object();
    }

    std::optional<std::string> optionalString(std::string_view column) const {
        const json::value* v = member(column);
        if (v == nullptr) {
            return std::nullopt;
        }
        if (!v->is_string()) {
            fail(column, "expected a string");
        }
        return std::string(v->get_string());
    }

    std::string requiredString(std::string_view column) const {
        auto value = optionalString(column);
        if (!value) {
            fail(column, "missing");
        }
        return std::move(*value);
    }

    std::optional<int> optionalInt(std::string_view column) const {
        const json::value* v = member(column);
        if (v == nullptr) {
            return std::nullopt;
        }
        if (auto value = jsonInteger(*v)) {
            return value;
        }
        fail(column, "expected an integer");
    }

    int requiredInt(std::string_view column) const {
        auto value = optionalInt(column);
        if (!value) {
            fail(column, "missing");
        }
        return *value;
    }

private:
    const json::value* member(std::string_view column) const {
        const json::value* v = row_->if_contains(column);
        return v == nullptr || v->is_null() ? nullptr : v;
    }

    [[noreturn]] void fail(std::string_view column, std::string_view problem) const {
        throw JsonDecodeError(std::string(table_) + "." + std::string(column) + ": " +
                              std::string(problem));
    }

    const json::object* row_ = nullptr;
    std::string_view table_;
};

template <typename Row, typename Read>
std::vector<Row> decodeRows(std::string_view body, std::string_view table, Read read) {
    const json::value document = parseJson(body);
    if (!document.is_array()) {
        throw JsonDecodeError(std::string(table) + ": expected an array of rows");
    }
    std::vector<Row> rows;
    rows.reserve(document.get_array().size());
    for (const auto& item : document.get_array()) {
        rows.push_back(read(RowReader(item, table)));
    }
    return rows;
}

void putOptional(json::object& row, std::string_view column,
                 const std::optional<std::string>& value) {
    if (value) {
        row[column] = *value;
    }
}

}  // namespace

std::vector<CloudProfile> decodeCloudProfiles(std::string_view body) {
    return decodeRows<CloudProfile>(body, "profiles", [](const RowReader& r) {
        return CloudProfile{r.requiredString("id"), r.requiredString("name"),
                            r.optionalString("icon"), r.optionalInt("rows"),
                            r.optionalInt("columns")};
    });
}

std::vector<CloudButton> decodeCloudButtons(std::string_view body) {
    return decodeRows<CloudButton>(body, "buttons", [](const RowReader& r) {
        return CloudButton{r.requiredString("id"), r.requiredString("profile_id"),
                           r.requiredInt("position"), r.optionalString("action_id")};
    });
}

std::vector<CloudAction> decodeCloudActions(std::string_view body) {
    return decodeRows<CloudAction>(body, "actions", [](const RowReader& r) {
        return CloudAction{r.requiredString("id"),          r.requiredString("name"),
                           r.optionalString("icon"),        r.optionalString("color"),
                           r.requiredString("action_type"), r.optionalString("command"),
                           r.optionalString("script")};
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
