#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/ProcessLauncher.h"

namespace quindle {

/// The most output of one child of an action that is kept in memory; the rest is discarded
/// and the result says it was cut (a command printing gigabytes must not exhaust memory).
inline constexpr std::size_t kMaxActionOutputBytes = 1024 * 1024;

/// @brief A ProcessSpec for @p program with @p arguments and no standard input, its output
/// kept up to kMaxActionOutputBytes.
inline ProcessSpec processSpec(std::string program, std::vector<std::string> arguments,
                               OutputMode output = OutputMode::separate) {
    ProcessSpec spec;
    spec.program = std::move(program);
    spec.arguments = std::move(arguments);
    spec.output = output;
    spec.outputLimit = kMaxActionOutputBytes;
    return spec;
}

}  // namespace quindle
