#pragma once

#include <boost/json.hpp>
#include <string>

namespace quindle::test {

/// A string member of @p object, or "" when it is missing or not a string.
inline std::string memberText(const boost::json::object& object, const char* name) {
    const auto* value = object.if_contains(name);
    return value != nullptr && value->is_string() ? std::string(value->get_string()) : "";
}

}  // namespace quindle::test
