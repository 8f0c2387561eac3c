#pragma once

#include <string>
#include <vector>

#include "platform/ProcessLauncher.h"

namespace quindle {

/// @brief A ProcessSpec for @p program with @p arguments and no standard input.
inline ProcessSpec processSpec(std::string program, std::vector<std::string> arguments,
                               OutputMode output = OutputMode::separate) {
    ProcessSpec spec;
    spec.program = std::move(program);
    spec.arguments = std::move(arguments);
    spec.output = output;
    return spec;
}

}  // namespace quindle
