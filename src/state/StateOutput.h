#pragma once

#include <optional>
#include <string_view>

#include "platform/ProcessLauncher.h"
#include "state/ButtonState.h"

namespace quindle {

/// @brief The state one line of output says: a JSON object sets text, on, progress, color and
/// icon (members of other types are ignored); anything else is the text, trimmed. Nothing for
/// a blank line.
[[nodiscard]] std::optional<ButtonState> stateFromLine(std::string_view line);

/// @brief The state one finished run of a state command says.
///
/// The last line holding a JSON object gives the state; without one the first non-blank line
/// is the text. With @p toggle, "on" is whether the command succeeded unless the JSON says
/// otherwise, and a failure is just "off"; without it a failure is an error state. Exit status
/// 126 or 127 (the shell could not run the command) is an error state either way, naming what
/// the shell said.
[[nodiscard]] ButtonState stateFromRun(std::string_view output, const ProcessExit& exit,
                                       bool toggle);

}  // namespace quindle
