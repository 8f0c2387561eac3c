#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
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
    std::string feedURL;  ///< empty: updates come from the package manager
    std::string currentVersion;
    std::filesystem::path executable;  ///< replaced by an installed update
    std::filesystem::path downloadDirectory;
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
/// Created with create(); start(), the checks and canCheckForUpdates() are called on the main
/// thread. A check is a coroutine to be run on the task pool: network and file work runs there,
/// the driver is called on the main queue and its answers are awaited. A check keeps the
/// updater alive until it ends.
class Updater : public std::enable_shared_from_this<Updater> {
  public:
    /// @p http reads the feed and downloads on @p tasks (the task pool); both must outlive
    /// the updater.
    static std::shared_ptr<Updater> create(MainQueue& mainQueue, HttpClient& http,
                                           boost::asio::any_io_executor tasks, UpdaterSetup setup,
                                           UpdateUserDriver& driver);

    /// Asks the driver for permission once and validates the feed address.
    /// Throws UpdateError when the feed address is unusable.
    void start();
    std::optional<std::string> feedURL() const;
    /// False before start() and while a check, download or installation is under way.
    bool canCheckForUpdates() const { return started_ && !busy_; }
    /// A check the user asked for: every outcome reaches the driver. The updater is busy from
    /// this call on; the returned check does nothing when it could not check.
    [[nodiscard]] boost::asio::awaitable<void> checkForUpdates();
    /// A scheduled check: only a found update reaches the driver (when automatic checks
    /// were allowed); nothing found and failures are only logged.
    [[nodiscard]] boost::asio::awaitable<void> checkForUpdatesInBackground();
    /// The task pool the checks run on.
    boost::asio::any_io_executor tasks() const { return tasks_; }

  private:
    Updater(MainQueue& mainQueue, HttpClient& http, boost::asio::any_io_executor tasks,
            UpdaterSetup setup, UpdateUserDriver& driver);
    static boost::asio::awaitable<void> check(std::shared_ptr<Updater> self, bool userInitiated);
    boost::asio::awaitable<void> offer(const UpdateItem& item);
    /// The downloaded executable, or throws UpdateError (blocking; task pool).
    std::filesystem::path download(const UpdateItem& item);
    boost::asio::awaitable<void> install(const std::filesystem::path& file);
    /// Replaces the executable with @p file, or throws UpdateError (blocking; task pool).
    void replaceExecutable(const std::filesystem::path& file) const;
    /// Shows something through the driver on the main queue and waits for its answer.
    template <typename Answer, typename Show>
    boost::asio::awaitable<Answer> ask(Show show);
    boost::asio::awaitable<void> showError(const std::string& error);
    HttpClient& http() const { return http_; }

    MainQueue& mainQueue_;
    HttpClient& http_;
    boost::asio::any_io_executor tasks_;
    UpdaterSetup setup_;
    UpdateUserDriver& driver_;
    bool started_ = false;
    std::atomic<bool> busy_ = false;
    std::atomic<bool> automaticChecks_ = false;
};

}  // namespace quindle
