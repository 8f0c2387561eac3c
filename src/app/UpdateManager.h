#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/Updater.h"
#include "platform/MainQueue.h"

namespace quindle {

/// @brief What the "Check for Updates..." commands and the schedule use: starts the updater's
/// checks on the task pool, or says why it cannot. Owned by the desktop shell; main thread only.
class UpdateManager {
  public:
    /// @param updater null when the updater could not be set up
    /// @param showErrorAlert shows the "Update Error" alert with the given text
    UpdateManager(std::shared_ptr<Updater> updater,
                  std::function<void(const std::string&)> showErrorAlert);

    /// A check the user asked for.
    void checkForUpdates();
    /// A scheduled check (see Updater::checkForUpdatesInBackground).
    void checkInBackground();

  private:
    std::shared_ptr<Updater> updater_;
    std::function<void(const std::string&)> showErrorAlert_;
};

}  // namespace quindle
