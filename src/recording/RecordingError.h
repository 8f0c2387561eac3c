#pragma once

#include <string_view>

namespace quindle {

/// @brief Why a recording could not start; description() is the text users see.
enum class RecordingError {
    alreadyRecording,
    accessibilityPermissionDenied,
    failedToCreateEventTap,
    /// No recorder can see this session's input until "Record from input devices" is on.
    inputDevicesNotSwitchedOn,
    /// The input devices are there, but this user may not read them.
    inputDevicesNotReadable,
    /// No keyboard or mouse was found under /dev/input.
    noInputDevices,
};

std::string_view description(RecordingError error);

}  // namespace quindle
