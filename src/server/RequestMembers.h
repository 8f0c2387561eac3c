#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle {

// Typed reads of request members. A member of another JSON type counts as missing.

std::optional<std::string> stringMember(const boost::json::object& o, std::string_view key);
/// Integers, and numbers written with a zero fraction (3.0); never booleans.
std::optional<int> intMember(const boost::json::object& o, std::string_view key);
std::optional<bool> boolMember(const boost::json::object& o, std::string_view key);
const boost::json::object* objectMember(const boost::json::object& o, std::string_view key);
const boost::json::array* arrayMember(const boost::json::object& o, std::string_view key);
/// An array whose every element is a string.
std::optional<std::vector<std::string>> stringArrayMember(const boost::json::object& o,
                                                          std::string_view key);

}  // namespace quindle
