#pragma once

#include <string>
#include <vector>

namespace quindle {

/// @brief `quindle pair` and `quindle devices …`: asks the running instance over its control
/// socket and prints the answer. Returns the exit status (0 done, 1 refused, 2 no instance).
int runControlCommand(const std::string& command, const std::vector<std::string>& arguments);

}  // namespace quindle
