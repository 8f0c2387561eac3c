#include "app/SimpleUpdateDriver.h"

#include "platform/Log.h"

namespace quindle {
namespace {

void log(const std::string& text) {
    logLine("SimpleUpdateDriver: " + text);
}

}  // namespace

SimpleUpdateDriver::SimpleUpdateDriver(std::string currentVersion, UpdateAlertPresenter present)
    : currentVersion_(currentVersion.empty() ? "unknown" : std::move(currentVersion)),
      present_(std::move(present)) {}

UpdateAlert SimpleUpdateDriver::updateFoundAlert(const std::string& version,
                                                 const std::string& current) {
    return {"Update Available",
            "Quindle " + version + " is available. You have " + current +
                ". Would you like to download and install it?",
            {"Install Update", "Later"}};
}

UpdateAlert SimpleUpdateDriver::noUpdateAlert() {
    return {"No Updates Available", "You're running the latest version of Quindle.", {"OK"}};
}

UpdateAlert SimpleUpdateDriver::errorAlert(const std::string& description) {
    return {"Update Error", description, {"OK"}};
}

void SimpleUpdateDriver::showUpdatePermissionRequest(std::function<void(bool, bool)> reply) {
    reply(true, false);
}

void SimpleUpdateDriver::showUserInitiatedUpdateCheck() {
    log("showUserInitiatedUpdateCheck - Checking for updates...");
}

void SimpleUpdateDriver::showUpdateFound(const UpdateItem& item,
                                         std::function<void(UpdateChoice)> reply) {
    log("showUpdateFound - version " + item.version);
    present_(updateFoundAlert(item.version, currentVersion_), [reply](int chosen) {
        // "Later" postpones; the update is never skipped for good.
        reply(chosen == 0 ? UpdateChoice::install : UpdateChoice::dismiss);
    });
}

void SimpleUpdateDriver::showUpdateReleaseNotesFailedToDownload(const std::string& error) {
    log("showUpdateReleaseNotesFailedToDownload - " + error);
}

void SimpleUpdateDriver::showUpdateNotFound(const std::string& error,
                                            std::function<void()> acknowledge) {
    log("showUpdateNotFound - " + error);
    present_(noUpdateAlert(), [acknowledge](int) { acknowledge(); });
}

void SimpleUpdateDriver::showUpdaterError(const std::string& error,
                                          std::function<void()> acknowledge) {
    log("showUpdaterError - " + error);
    present_(errorAlert(error), [acknowledge](int) { acknowledge(); });
}

void SimpleUpdateDriver::showDownloadInitiated() {
    log("showDownloadInitiated - Download started...");
}

void SimpleUpdateDriver::showDownloadDidReceiveExpectedContentLength(std::uint64_t length) {
    log("showDownloadDidReceiveExpectedContentLength - " + std::to_string(length));
}

void SimpleUpdateDriver::showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) {
    log("showReady - Ready to install");
    reply(UpdateChoice::install);
}

void SimpleUpdateDriver::showUpdateInstalledAndRelaunched(bool relaunched,
                                                          std::function<void()> acknowledge) {
    log(std::string("showUpdateInstalledAndRelaunched - relaunched: ") +
        (relaunched ? "true" : "false"));
    acknowledge();
}

}  // namespace quindle
