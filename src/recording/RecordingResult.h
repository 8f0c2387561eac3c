#pragma once

#include <optional>
#include <string>
#include <vector>

#include "recording/RecordedEvent.h"

namespace quindle {

/// @brief The outcome of stopping a recording.
struct RecordingResult {
    bool success = false;
    std::vector<RecordedEvent> events;  ///< in capture order; empty on failure
    double duration = 0;                ///< seconds from start to stop; 0 on failure
    std::optional<std::string> error;   ///< absent on success

    static RecordingResult failure(std::string message) {
        RecordingResult result;
        result.error = std::move(message);
        return result;
    }
};

}  // namespace quindle
