#pragma once

#include <string>
#include <vector>

#include "model/DeckButton.h"

namespace quindle {

/// @brief Pushes a profile's button positions to the cloud after "updatePositions".
/// Called from a network thread; implementations must return at once and do the work in the
/// background, absorbing their own failures.
class CloudPositionSync {
public:
    virtual ~CloudPositionSync() = default;
    virtual void syncPositionsToCloud(const std::string& profileId,
                                      const std::vector<DeckButton>& buttons) = 0;
};

}  // namespace quindle
