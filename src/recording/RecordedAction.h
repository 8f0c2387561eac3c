#pragma once

#include <boost/json/object.hpp>
#include <string>

namespace quindle {

/// @brief The unsaved action offered to a client after a recording: an AppleScript action named
/// "Recorded Action" holding @p script. It has no id until the client saves it.
boost::json::object recordedActionJson(const std::string& script);

}  // namespace quindle
