#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/UpdateUserDriver.h"

namespace quindle {

/// @brief A modal alert as the update flow describes it.
struct UpdateAlert {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;  ///< the first is the default
};

/// @brief Shows @p alert the way the desktop shell does (closing the popup panel first) and
/// calls the continuation with the index of the chosen button once it is dismissed.
using UpdateAlertPresenter =
    std::function<void(const UpdateAlert& alert, std::function<void(int)> chosen)>;

/// @brief The updater's user interface: three alerts (update found, none, error), log lines
/// for the other steps, and automatic replies for everything else (automatic checks allowed,
/// no system profile, install at once when the download is ready).
///
/// Main thread only. Holds no state of its own besides the presenter.
class SimpleUpdateDriver final : public UpdateUserDriver {
  public:
    SimpleUpdateDriver(std::string currentVersion, UpdateAlertPresenter present);

    static UpdateAlert updateFoundAlert(const std::string& version, const std::string& current);
    static UpdateAlert noUpdateAlert();
    static UpdateAlert errorAlert(const std::string& description);

    void showUpdatePermissionRequest(std::function<void(bool, bool)> reply) override;
    void showUserInitiatedUpdateCheck() override;
    void showUpdateFound(const UpdateItem& item, std::function<void(UpdateChoice)> reply) override;
    void showUpdateReleaseNotes() override {}
    void showUpdateReleaseNotesFailedToDownload(const std::string& error) override;
    void showUpdateNotFound(const std::string& error, std::function<void()> acknowledge) override;
    void showUpdaterError(const std::string& error, std::function<void()> acknowledge) override;
    void showDownloadInitiated() override;
    void showDownloadDidReceiveExpectedContentLength(std::uint64_t length) override;
    void showDownloadDidReceiveData(std::uint64_t) override {}
    void showDownloadDidStartExtractingUpdate() override {}
    void showExtractionReceivedProgress(double) override {}
    void showReadyToInstallAndRelaunch(std::function<void(UpdateChoice)> reply) override;
    void showInstallingUpdate() override {}
    void showUpdateInstalledAndRelaunched(bool relaunched,
                                          std::function<void()> acknowledge) override;
    void showUpdateInFocus() override {}
    void dismissUpdateInstallation() override {}

  private:
    std::string currentVersion_;
    UpdateAlertPresenter present_;
};

}  // namespace quindle
