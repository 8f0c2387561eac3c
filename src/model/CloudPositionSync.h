#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/DeckButton.h"

namespace quindle {

/// @brief Pushes a profile's button positions to the cloud after "updatePositions".
class CloudPositionSync {
  public:
    /// Called once, from any thread: nothing on success, else the error's description.
    using Completion = std::function<void(std::optional<std::string> error)>;

    virtual ~CloudPositionSync() = default;
    /// Returns at once and does the work in the background; never throws.
    virtual void syncPositionsToCloud(const std::string& profileId,
                                      const std::vector<DeckButton>& buttons, Completion done) = 0;
};

}  // namespace quindle
