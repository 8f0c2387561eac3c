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
    }
    return {};
}

}  // namespace quindle
