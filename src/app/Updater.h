#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/UpdateUserDriver.h"
#include "platform/HttpClient.h"
#include "platform/MainQueue.h"

namespace quindle {

/// @brief What the updater needs to know about this installation.
struct UpdaterSetup {
    std::string feedURL;                  ///< empty: updates come from the package manager
    std::string currentVersion;
    std::filesystem::path executable;     ///< replaced by an installed update
    std::filesystem::path downloadDirectory;
    HttpClient* http = nullptr;           ///< null: the system client
    /// Starts the new executable and ends this process; called after the driver has
    /// acknowledged the installation.
    std::function<void()> relaunch;
};

/// Shown when no feed was configured at build time.
inline constexpr const char* kPackageManagerUpdates =
    "Updates for Quindle are delivered by your system's package manager.";

/// @brief Quindle's own updater: reads the JSON feed, compares versions, downloads the new
/// executable, checks its SHA-256 and, when this executable may be replaced, installs it and
/// relaunches. Every step is reported to the UpdateUserDriver.
///
/// Created with create() and used on the main thread only; network and file work runs on the
/// task pool and comes back through the main queue. Work still running when the last owner
/// lets go is dropped quietly.
class Updater : public std::enable_shared_from_this<Updater> {
  public:
    static std::shared_ptr<Updater> create(MainQueue& mainQueue, UpdaterSetup setup,
                                           UpdateUserDriver& driver);

    /// Asks the driver for permission once and validates the feed address.
    /// Throws UpdateError when the feed address is unusable.
    void start();
    std::optional<std::string> feedURL() const;
    /// False before start() and while a check, download or installation is under way.
    bool canCheckForUpdates() const { return started_ && !busy_; }
    /// A check the user asked for: every outcome reaches the driver.
    void checkForUpdates();
    /// A scheduled check: only a found update reaches the driver (when automatic checks
    /// were allowed); nothing found and failures are only logged.
    void checkForUpdatesInBackground();

  private:
    Updater(MainQueue& mainQueue, UpdaterSetup setup, UpdateUserDriver& driver);
    void beginCheck(bool userInitiated);
    void feedArrived(bool userInitiated, std::optional<UpdateItem> item, std::string error);
    void download(UpdateItem item);
    void downloaded(const std::filesystem::path& file, std::string error);
    void install(const std::filesystem::path& file);
    void fail(const std::string& error);
    HttpClient& http() const;
    /// Runs @p fn on the main queue if the updater still exists.
    void onMain(std::function<void(Updater&)> fn);

    MainQueue& mainQueue_;
    UpdaterSetup setup_;
    UpdateUserDriver& driver_;
    bool started_ = false;
    bool busy_ = false;
    bool automaticChecks_ = false;
};

}  // namespace quindle
