#include "recording/RecordingError.h"

namespace quindle {

std::string_view description(RecordingError error) {
    switch (error) {
        case RecordingError::alreadyRecording:
            return "Recording is already in progress";
        case RecordingError::accessibilityPermissionDenied:
            return "Accessibility permission required. Go to System Settings > Privacy & "
                   "Security > Accessibility and enable Quindle.";
        case RecordingError::failedToCreateEventTap:
            return "Failed to start recording. Please check Accessibility permissions.";
        case RecordingError::inputDevicesNotSwitchedOn:
            return "Recording cannot see your keyboard and mouse in this session (only an X11 "
                   "session lets programs watch input). Switch on \"Record from input "
                   "devices\" in Quindle's Settings > General (\"recordFromInputDevices\": "
                   "true in settings.json), and make sure your user is in the input group.";
        case RecordingError::inputDevicesNotReadable:
            return "Recording may not read your keyboard and mouse under /dev/input. Add your "
                   "user to the input group (sudo usermod -aG input $USER), then log out and "
                   "in again.";
        case RecordingError::noInputDevices:
            return "Recording found no keyboard or mouse under /dev/input.";
    }
    return {};
}

}  // namespace quindle
