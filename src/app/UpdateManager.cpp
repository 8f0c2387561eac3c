#include "app/UpdateManager.h"

#include "platform/Log.h"

namespace quindle {

UpdateManager& UpdateManager::shared() {
    static UpdateManager instance;
    return instance;
}

void UpdateManager::checkForUpdates() {
    logLine("UpdateManager: checkForUpdates called");
    if (!updater) {
        logLine("UpdateManager: Updater is nil");
        if (showErrorAlert) {
            showErrorAlert("Update system not initialized. Please restart Quindle.");
        }
        return;
    }
    if (updater->canCheckForUpdates()) {
        logLine("UpdateManager: Starting update check...");
        updater->checkForUpdates();
        return;
    }
    logLine("UpdateManager: Cannot check for updates right now");
    if (showErrorAlert) {
        showErrorAlert("Cannot check for updates right now. Please try again later.");
    }
}

}  // namespace quindle
