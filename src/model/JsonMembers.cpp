/*
 * Implements member-level decoding: typed conversions for the four supported types, the shared
 * error text, and the collection and copying of members no read asked for. Every failure passes
 * through failJsonMember, giving "record.key: problem".
 */
#include "model/JsonMembers.h"

#include <algorithm>

namespace quindle {
namespace json = boost::json;

json::object JsonObjectReader::unknownMembers() const {
    json::object out;
    for (const auto& member : *object_) {
        // A linear search over every key asked for; keys asked for but absent do no harm.
        if (std::find(known_.begin(), known_.end(), member.key()) == known_.end()) {
            out.emplace(member.key(), member.value());
        }
    }
    return out;
}

void putUnknownMembers(json::object& o, const json::object& unknown) {
    for (const auto& member : unknown) {
        // emplace skips a key already present, so a member toJson has written wins over an unknown
        // one with the same key.
        o.emplace(member.key(), member.value());
    }
}

void failJsonMember(std::string_view record, std::string_view key, std::string_view problem) {
    throw JsonDecodeError(std::string(record) + "." + std::string(key) + ": " +
                          std::string(problem));
}

template <>
std::string convertJsonMember<std::string>(const json::value& v, std::string_view record,
                                           std::string_view key) {
    if (!v.is_string()) {
        failJsonMember(record, key, "expected a string");
    }
    return std::string(v.get_string());
}

template <>
bool convertJsonMember<bool>(const json::value& v, std::string_view record, std::string_view key) {
    if (!v.is_bool()) {
        failJsonMember(record, key, "expected a boolean");
    }
    return v.get_bool();
}

template <>
int convertJsonMember<int>(const json::value& v, std::string_view record, std::string_view key) {
    // Reuses jsonInteger, so 7.0 reads as 7 while 7.5, "7" and true fail.
    if (auto value = jsonInteger(v)) {
        return *value;
    }
    failJsonMember(record, key, "expected an integer");
}

template <>
std::vector<std::string> convertJsonMember<std::vector<std::string>>(const json::value& v,
                                                                     std::string_view record,
                                                                     std::string_view key) {
    if (!v.is_array()) {
        failJsonMember(record, key, "expected an array of strings");
    }
    std::vector<std::string> out;
    out.reserve(v.get_array().size());
    for (const auto& item : v.get_array()) {
        // One non-string element fails the whole list under the list's own key.
        out.push_back(convertJsonMember<std::string>(item, record, key));
    }
    return out;
}

}  // namespace quindle
