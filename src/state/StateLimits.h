#pragma once

#include <chrono>
#include <cstddef>

namespace quindle {

/// A state command runs at most this often; shorter intervals are raised to it.
inline constexpr std::chrono::milliseconds kMinStateInterval{250};
/// The interval of a state command that names none.
inline constexpr std::chrono::milliseconds kDefaultStateInterval{2000};
/// Sources running at once, all clients together; the next one shows kTooManyStates.
inline constexpr std::size_t kMaxRunningStates = 64;
inline constexpr const char* kTooManyStates = "Too many live states (64)";
/// Output read from one run of a state command (one line of a watch command); the rest is
/// discarded unread.
inline constexpr std::size_t kMaxStateOutputBytes = 4096;
/// A state command still running after this long is stopped and shows an error.
inline constexpr std::chrono::seconds kStateCommandTimeout{5};
/// A source nobody views any more is stopped this long after its last viewer left.
inline constexpr std::chrono::seconds kStateLinger{5};
/// Updates of one button reaching one client: at most one per this period (10 a second).
inline constexpr std::chrono::milliseconds kStateSendGap{100};
/// Longest text shown, in user-perceived characters.
inline constexpr std::size_t kMaxStateTextGraphemes = 64;
/// Retries of a state that could not be read start after the first delay and double up to
/// the longest.
inline constexpr std::chrono::seconds kStateRetryFirst{1};
inline constexpr std::chrono::seconds kStateRetryLongest{60};
/// What a paused state command shows until the user allows it.
inline constexpr const char* kPausedStateText = "Paused — tap to allow";

}  // namespace quindle
