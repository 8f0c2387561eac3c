#pragma once

#include <boost/json/object.hpp>
#include <string>

#include "model/Action.h"

namespace quindle {

/// @brief An action described by a client ("saveAction", "testAction"): "name" and "type" are
/// required strings (checked by the caller); "icon" defaults to "star.fill", "color" to
/// "#3b82f6"; type "chain" means a chain and an unknown type an AppleScript; "actionIds" become
/// the chain's members. The url is never taken from a client.
Action actionFromRequest(const boost::json::object& request, std::string id, bool withCustomIcon);

}  // namespace quindle
