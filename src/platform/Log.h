#pragma once

#include <initializer_list>
#include <string_view>

namespace quindle {

/// @brief Writes one line to standard output. Whole lines from several threads never interleave.
/// Control characters in the text are escaped (see appendLogText), so outside input inside
/// a line can never start a line of its own.
///
/// The line is written by a background thread within a few tens of milliseconds, so that
/// the console never costs the caller a system call; flushLog() waits for everything logged
/// so far, and the process flushes on a normal exit.
void logLine(std::string_view line);
/// The same for a line made of two pieces, without joining them first.
void logLine(std::string_view head, std::string_view tail);
/// Several lines, each escaped like logLine's, written together: no line of another thread
/// lands between them.
void logLines(std::initializer_list<std::string_view> lines);
/// Text this program composed itself, written as it is: several lines, terminal colours (a
/// QR code drawn for the terminal). Never pass text that comes from outside.
void logVerbatim(std::string_view text);

/// Writes every line logged so far before returning.
void flushLog();

}  // namespace quindle
