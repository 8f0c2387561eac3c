#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/UpdateFeed.h"

namespace quindle {

/// @brief The updater's answer to an offered update or a finished download.
enum class UpdateChoice { install, dismiss, skip };

/// @brief Everything the updater would show: one call per step of a check, download and
/// install. The updater calls it on the main queue; replies and acknowledgements may be
/// given later, from the main queue.
class UpdateUserDriver {
  public:
    virtual ~UpdateUserDriver() = default;

    /// @p reply(automaticChecks, sendSystemProfile)
    virtual void showUpdatePermissionRequest(std::function<void(bool, bool)> reply) = 0;
    virtual void showUserInitiatedUpdateCheck() = 0;
    virtual void showUpdateFound(const UpdateItem& item,
                                 std::function<void(UpdateChoice)> reply) = 0;
    virtual void showUpdateReleaseNotes() = 0;
    virtual void showUpdateReleaseNotesFailedToDownload(const std::string& error) = 0;
    virtual void showUpdateNotFound(const std::string& error,
                                    std::function<void()> acknowledge) = 0;
    virtual void showUpdaterError(const std::string& error, std::function<void()> acknowledge) = 0;
    virtual void showDownloadInitiated() = 0;
    virtual void showDownloadDidReceiveExpectedContentLength(std::uint64_t length) = 0;
    virtual void showDownloadDidReceiveData(std::uint64_t length) = 0;
    virtual void showDownloadDidStartExtractingUpdate() = 0;
    virtual void showExtractionReceivedProgress(double progress) = 0;
    virtual void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) = 0;
    virtual void showInstallingUpdate() = 0;
    virtual void showUpdateInstalledAndRelaunched(bool relaunched,
                                                  std::function<void()> acknowledge) = 0;
    virtual void showUpdateInFocus() = 0;
    virtual void dismissUpdateInstallation() = 0;
};

}  // namespace quindle
