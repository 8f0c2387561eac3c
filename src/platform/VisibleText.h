#pragma once

#include <string>
#include <string_view>

namespace quindle {

/// @brief @p name as it is shown to the user: every character that is invisible or changes how
/// the text around it is laid out is written out as "<U+202E>", so that a name cannot pass for
/// another one (a right-to-left override that turns "gpj.exe" around, a zero-width space, a
/// soft hyphen, a line break).
///
/// Written out: the C0 and C1 controls and DEL, the line and paragraph separators, the
/// bidirectional embeddings, overrides, isolates and marks, and the other invisible format
/// characters (U+00AD, U+061C, U+180E, U+200B to U+200F, U+2060 to U+206F, U+FEFF, U+FFF9 to
/// U+FFFB, the Hangul fillers, the tag characters). Kept, because they only join what is
/// already visible: a zero-width joiner between two pictographs (man, U+200D, laptop: the
/// technologist emoji), and tag characters after a black flag (the flag of Scotland).
/// Invalid UTF-8 shows as U+FFFD. Only for display: stored names stay as they were typed.
/// The web client's visibleText() writes the same characters out in the same form.
std::string visibleText(std::string_view name);

}  // namespace quindle
