#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/JsonCodec.h"

namespace quindle {

/// Throws JsonDecodeError("<record>.<key>: <problem>").
[[noreturn]] void failJsonMember(std::string_view record, std::string_view key,
                                 std::string_view problem);

/// One member as T (std::string, bool, int or std::vector<std::string>); anything else throws
/// JsonDecodeError naming the record and the key.
template <typename T>
T convertJsonMember(const boost::json::value& v, std::string_view record, std::string_view key);

template <>
std::string convertJsonMember<std::string>(const boost::json::value&, std::string_view,
                                           std::string_view);
template <>
bool convertJsonMember<bool>(const boost::json::value&, std::string_view, std::string_view);
template <>
int convertJsonMember<int>(const boost::json::value&, std::string_view, std::string_view);
template <>
std::vector<std::string> convertJsonMember<std::vector<std::string>>(const boost::json::value&,
                                                                     std::string_view,
                                                                     std::string_view);

/// @brief Typed reads of the members of one JSON object; every failure names the record and
/// the key. A member set to null counts as missing. Every key asked for counts as known, so
/// that unknownMembers() can hand back the rest for writing out again.
class JsonObjectReader {
  public:
    /// @p record names the object in errors and must outlive the reader.
    JsonObjectReader(const boost::json::value& v, std::string_view record) : record_(record) {
        if (!v.is_object()) {
            throw JsonDecodeError(std::string(record) + ": expected an object");
        }
        object_ = &v.get_object();
    }

    template <typename T>
    std::optional<T> optional(std::string_view key) const {
        const boost::json::value* v = member(key);
        if (v == nullptr) {
            return std::nullopt;
        }
        return convertJsonMember<T>(*v, record_, key);
    }

    /// The member as it is, or nothing when it is missing or null.
    const boost::json::value* member(std::string_view key) const {
        known_.emplace_back(key);
        const boost::json::value* v = object_->if_contains(key);
        return v == nullptr || v->is_null() ? nullptr : v;
    }

    /// The members no read has asked for so far, in their order in the object.
    [[nodiscard]] boost::json::object unknownMembers() const;

    template <typename T>
    T required(std::string_view key) const {
        auto value = optional<T>(key);
        if (!value) {
            failJsonMember(record_, key, "missing");
        }
        return std::move(*value);
    }

    template <typename T>
    void readInto(std::string_view key, T& field) const {
        if (auto value = optional<T>(key)) {
            field = std::move(*value);
        }
    }

  private:
    const boost::json::object* object_ = nullptr;
    std::string_view record_;
    mutable std::vector<std::string> known_;
};

/// Sets @p key only when there is a value.
inline void putOptional(boost::json::object& o, std::string_view key,
                        const std::optional<std::string>& value) {
    if (value) {
        o[key] = *value;
    }
}

/// Appends @p unknown after the members @p o already has, in its order; a key @p o already
/// holds keeps the known value.
void putUnknownMembers(boost::json::object& o, const boost::json::object& unknown);

}  // namespace quindle
