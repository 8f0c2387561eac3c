#include "app/UpdateManager.h"

#include <boost/asio/co_spawn.hpp>

#include "platform/Log.h"

namespace quindle {

namespace {

void runCheck(const Updater& updater, boost::asio::awaitable<void> check) {
    boost::asio::co_spawn(updater.tasks(), std::move(check), [](std::exception_ptr failure) {
        if (!failure) {
            return;
        }
        // Every expected failure reaches the driver; what gets here is a fault of ours.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            logLine(std::string("UpdateManager: update check ended unexpectedly - ") + e.what());
        }
    });
}

}  // namespace

UpdateManager::UpdateManager(std::shared_ptr<Updater> updater,
                             std::function<void(const std::string&)> showErrorAlert)
    : updater_(std::move(updater)), showErrorAlert_(std::move(showErrorAlert)) {}

void UpdateManager::checkForUpdates() {
    logLine("UpdateManager: checkForUpdates called");
    if (!updater_) {
        logLine("UpdateManager: Updater is nil");
        showErrorAlert_("Update system not initialized. Please restart Quindle.");
        return;
    }
    if (updater_->canCheckForUpdates()) {
        logLine("UpdateManager: Starting update check...");
        runCheck(*updater_, updater_->checkForUpdates());
        return;
    }
    logLine("UpdateManager: Cannot check for updates right now");
    showErrorAlert_("Cannot check for updates right now. Please try again later.");
}

void UpdateManager::checkInBackground() {
    if (updater_) {
        runCheck(*updater_, updater_->checkForUpdatesInBackground());
    }
}

}  // namespace quindle
