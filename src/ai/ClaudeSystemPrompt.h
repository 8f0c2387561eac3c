#pragma once

#include <string>

namespace quindle {

/// @brief The fixed instructions sent with every generation request: answer with one JSON
/// action, with shortcut tables per application, script patterns and symbol names.
const std::string& claudeSystemPrompt();

}  // namespace quindle
