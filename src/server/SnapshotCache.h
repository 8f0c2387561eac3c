#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/ConfigManager.h"

namespace quindle {

/// @brief The configuration snapshot ({"type":"sync","profiles":[...]}) encoded once per change
/// of the stored profiles and shared by every send.
class SnapshotCache {
  public:
    explicit SnapshotCache(ConfigManager& config) : config_(config) {}

    /// The snapshot of the profiles as they are now; the last one that could be encoded when
    /// the current deck cannot be, or an "error" message when none ever could.
    std::shared_ptr<const std::string> current();

  private:
    ConfigManager& config_;
    std::mutex mutex_;
    std::shared_ptr<const ConfigManager::ProfileList> encodedFrom_;
    std::shared_ptr<const std::string> text_;
};

}  // namespace quindle
