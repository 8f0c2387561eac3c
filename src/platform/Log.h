#pragma once

#include <string_view>

namespace quindle {

/// @brief Writes one line to standard output. Whole lines from several threads never interleave.
void logLine(std::string_view line);

}  // namespace quindle
