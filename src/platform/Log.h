#pragma once

#include <string_view>

namespace quindle {

/// @brief Writes one line to standard output. Whole lines from several threads never interleave.
///
/// The line is written by a background thread within a few tens of milliseconds, so that
/// the console never costs the caller a system call; flushLog() waits for everything logged
/// so far, and the process flushes on a normal exit.
void logLine(std::string_view line);
/// The same for a line made of two pieces, without joining them first.
void logLine(std::string_view head, std::string_view tail);

/// Writes every line logged so far before returning.
void flushLog();

}  // namespace quindle
