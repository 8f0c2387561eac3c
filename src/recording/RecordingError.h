#pragma once

#include <string_view>

namespace quindle {

/// @brief Why a recording could not start; description() is the text users see.
enum class RecordingError {
    alreadyRecording,
    accessibilityPermissionDenied,
    failedToCreateEventTap,
};

std::string_view description(RecordingError error);

}  // namespace quindle
