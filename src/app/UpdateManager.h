#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/SimpleUpdateDriver.h"
#include "app/Updater.h"

namespace quindle {

/// @brief Where the panel's "Check for Updates..." command finds the updater: filled at
/// start-up by the desktop shell. Main thread only.
class UpdateManager {
  public:
    static UpdateManager& shared();

    std::shared_ptr<Updater> updater;
    std::shared_ptr<SimpleUpdateDriver> userDriver;
    /// Shows the "Update Error" alert with the given text (asynchronously, on the main queue).
    std::function<void(const std::string&)> showErrorAlert;

    void checkForUpdates();
};

}  // namespace quindle
