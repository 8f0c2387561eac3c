#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "model/AppSettings.h"
#include "model/CloudUploader.h"
#include "model/Profile.h"
#include "model/SettingsSecrets.h"
#include "model/StoreWriter.h"
#include "model/TrailingDebounce.h"

namespace quindle {

/// @brief The single owner of profiles.json and settings.json.
///
/// Both documents are cached after their first load or save; the cache is the truth while the
/// process runs. Every operation takes one lock, so the store may be used from any thread.
/// Files are written by a StoreWriter thread, replaced atomically, readable by their owner
/// only. Loads fall back to defaults. A failed write leaves the cache holding the new value (the
/// deck keeps working in memory) and sets the save error, which the next successful write
/// clears; each change of that state is logged once and reported to the listener. A profiles
/// document that does not decode is kept beside the new default deck.
class ConfigManager {
  public:
    using ProfileList = std::vector<Profile>;
    /// Told the new save error (nothing once saving works again), on the writer thread.
    using SaveStateListener = std::function<void(std::optional<std::string>)>;

    /// @param directory   folder holding the two documents; created (0700) if missing.
    /// @param background  executor the delayed cloud upload runs on.
    /// @param uploadDelay quiet time after the last profiles save before uploading.
    /// @param writeFile   the file layer the writer uses (atomic replacement unless a test
    ///                    injects its own).
    ConfigManager(std::filesystem::path directory, boost::asio::any_io_executor background,
                  std::chrono::steady_clock::duration uploadDelay = std::chrono::seconds(2),
                  StoreWriter::WriteFile writeFile = {});
    /// The same, with the upload's quiet time measured by @p uploadTimers (which must outlive
    /// the store) instead of timers of its own on @p background.
    ConfigManager(std::filesystem::path directory, boost::asio::any_io_executor background,
                  Timers& uploadTimers, std::chrono::steady_clock::duration uploadDelay,
                  StoreWriter::WriteFile writeFile = {});
    ~ConfigManager();
    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    /// The stored profiles, or a list holding the default profile when none can be read.
    ProfileList loadProfiles();
    /// The same list without copying it; never null.
    std::shared_ptr<const ProfileList> profilesSnapshot();
    void saveProfiles(ProfileList profiles);

    /// Load, change and save as one step under the store's lock, so concurrent edits are never
    /// lost. @p change returns false to leave the profiles untouched (nothing is saved).
    /// Waits for the write: not for network threads (they use commitProfiles).
    /// @return the saved list, or nothing when @p change declined.
    /// @p change must not call back into the store.
    std::shared_ptr<const ProfileList> updateProfiles(
        const std::function<bool(ProfileList&)>& change);

    /// A change applied in memory whose write is queued.
    struct ProfilesCommit {
        std::shared_ptr<const ProfileList> profiles;
        SaveTicket ticket;
    };
    /// Like updateProfiles, but returns as soon as the change is in memory; await saved() on
    /// the ticket for the write. Nothing when @p change declined.
    [[nodiscard]] std::optional<ProfilesCommit> commitProfiles(
        const std::function<bool(ProfileList&)>& change);
    /// The outcome of the write that carried @p ticket. The awaiting coroutine holds no thread.
    [[nodiscard]] boost::asio::awaitable<SaveResult> saved(SaveTicket ticket);

    /// Why the last write failed, or nothing when the last write of every document worked.
    std::optional<std::string> saveError() const;
    void setSaveStateListener(SaveStateListener listener);
    /// Waits until every queued write is done and its waiters were told.
    void drainWrites() { writer_.drain(); }
    /// See StoreWriter::abandonWaiters.
    void abandonWriteWaiters() { writer_.abandonWaiters(); }

    /// First action with that id, searching profiles in order, then their actions in order.
    std::optional<Action> findActionById(const std::string& id);

    AppSettings loadSettings();
    void saveSettings(AppSettings settings);
    /// Load, change and save the settings as one step under the store's lock.
    AppSettings updateSettings(const std::function<void(AppSettings&)>& change);

    /// Keeps the settings' secrets in @p store (the desktop keyring; nothing keeps them in
    /// settings.json): reads those settings.json marks as kept there, and moves those the file
    /// still holds into it (the file keeps a value the keyring does not take). Blocking: once,
    /// on the main thread at start-up, before anything reads a secret.
    /// @return what the user must hear once: secrets that cannot be read, why, and what does
    ///         not work until they can; nothing when all is well.
    std::optional<std::string> useSecretStore(std::shared_ptr<SecretStore> store);

    /// Clears the secret named @p key (a settings member, e.g. "cloudRefreshToken") for good,
    /// also when it is kept in a keyring that could not be read yet: a change through
    /// updateSettings cannot tell that apart from a secret left as it was, whose marker stays.
    void clearSecret(const std::string& key);

    int serverPort() { return loadSettings().serverPort; }
    std::optional<std::string> claudeApiKey() { return loadSettings().claudeApiKey; }

    /// Connects the cloud service; until then (or with nullptr) saves arm no upload.
    void setCloudUploader(std::shared_ptr<CloudUploader> uploader);
    /// True while a delayed upload is waiting for its quiet time to end.
    bool uploadPending() const { return uploadDebounce_.pending(); }

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path profilesPath() const { return directory_ / "profiles.json"; }
    std::filesystem::path settingsPath() const { return directory_ / "settings.json"; }

  private:
    ConfigManager(std::filesystem::path directory, boost::asio::any_io_executor background,
                  Timers* uploadTimers, std::chrono::steady_clock::duration uploadDelay,
                  StoreWriter::WriteFile writeFile);
    const ProfileList& loadProfilesLocked(std::optional<SaveTicket>* createdDefault = nullptr);
    [[nodiscard]] SaveTicket writeProfilesLocked();
    const AppSettings& loadSettingsLocked(std::optional<SaveTicket>* repaired = nullptr);
    [[nodiscard]] SaveTicket writeSettingsLocked();
    void waitForWrite(const std::optional<SaveTicket>& ticket);
    /// A secret the settings need is kept in the keyring but not loaded (it was locked):
    /// looks again on the task pool, at most every few seconds.
    void retryUnloadedSecretsLocked();
    void finishSecretRetry(std::map<std::string, std::string> found);
    /// Puts what the keyring gave into the cache; the caller holds the lock.
    void takeResolvedLocked(std::map<std::string, std::string> found);
    /// After a change: a secret that was not loaded and now has a value is replaced by it.
    void forgetReplacedSecretsLocked();
    void noteWrite(const std::filesystem::path& path, std::error_code error);
    void triggerAutoSync();
    void uploadNow();

    std::filesystem::path directory_;
    mutable std::mutex mutex_;
    std::shared_ptr<const ProfileList> cachedProfiles_;
    std::optional<AppSettings> cachedSettings_;
    // settings.json existed but could not be used; it is set aside before the first save.
    bool settingsFileUnusable_ = false;
    std::shared_ptr<CloudUploader> uploader_;
    boost::asio::any_io_executor background_;
    std::unique_ptr<Timers> ownUploadTimers_;  // when none were passed in
    TrailingDebounce uploadDebounce_;
    // Secrets go to the keyring through this; without a store it keeps them in the file.
    std::shared_ptr<SettingsSecrets> secrets_ = std::make_shared<SettingsSecrets>(nullptr);
    // Secrets settings.json marks as kept in the keyring that could not be read yet.
    SettingsSecrets::Keys unloadedSecrets_;
    bool secretRetryRunning_ = false;
    struct RetryGuard {
        explicit RetryGuard(ConfigManager* o) : owner(o) {}
        std::mutex mutex;
        ConfigManager* owner;  // nothing once the store is gone
    };
    std::shared_ptr<RetryGuard> retryGuard_ = std::make_shared<RetryGuard>(this);
    std::chrono::steady_clock::time_point lastSecretRetry_{};

    mutable std::mutex saveStateMutex_;
    std::map<std::filesystem::path, std::string> failedWrites_;  // file → why its last write failed
    SaveStateListener saveStateListener_;
    // Last member: its thread is stopped (after writing what is queued) before the rest goes.
    StoreWriter writer_;
};

}  // namespace quindle
