#include "model/ConfigManager.h"

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <ctime>
#include <system_error>

#include "model/FolderTree.h"
#include "model/JsonCodec.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/TaskPool.h"

namespace quindle {
namespace {

std::string utcStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

/// Moves an unusable document out of the way so that writing a fresh one loses nothing.
void setAside(const std::filesystem::path& file) {
    const std::string base = file.string() + ".invalid-" + utcStamp();
    std::filesystem::path target = base;
    std::error_code ec;
    for (int n = 2; std::filesystem::exists(target, ec); ++n) {
        target = base + "-" + std::to_string(n);
    }
    std::filesystem::rename(file, target, ec);
    if (ec) {
        logLine("ConfigManager: could not keep " + file.filename().string() + " as " +
                target.filename().string() + ": " + ec.message());
    } else {
        logLine("ConfigManager: kept the unreadable " + file.filename().string() + " as " +
                target.string());
    }
}

/// Folders written by hand or by other tools may disagree with each other; each repair is one
/// log line. The repaired deck is written with the next change, not on a read.
void repairFoldersOnLoad(ConfigManager::ProfileList& profiles) {
    for (auto& profile : profiles) {
        for (const auto& note : repairFolders(profile)) {
            logLine("ConfigManager: profile '" + profile.name + "': " + note);
        }
    }
}

StoreWriter::WriteFile atomicReplacement() {
    return [](const std::filesystem::path& file, std::string_view bytes) {
        return writeFileAtomically(file, bytes);
    };
}

}  // namespace

ConfigManager::ConfigManager(std::filesystem::path directory,
                             boost::asio::any_io_executor background,
                             std::chrono::steady_clock::duration uploadDelay,
                             StoreWriter::WriteFile writeFile)
    : ConfigManager(std::move(directory), std::move(background), nullptr, uploadDelay,
                    std::move(writeFile)) {}

ConfigManager::ConfigManager(std::filesystem::path directory,
                             boost::asio::any_io_executor background, Timers& uploadTimers,
                             std::chrono::steady_clock::duration uploadDelay,
                             StoreWriter::WriteFile writeFile)
    : ConfigManager(std::move(directory), std::move(background), &uploadTimers, uploadDelay,
                    std::move(writeFile)) {}

ConfigManager::ConfigManager(std::filesystem::path directory,
                             boost::asio::any_io_executor background, Timers* uploadTimers,
                             std::chrono::steady_clock::duration uploadDelay,
                             StoreWriter::WriteFile writeFile)
    : directory_(std::move(directory)),
      background_(background),
      ownUploadTimers_(uploadTimers ? nullptr : std::make_unique<AsioTimers>(background)),
      uploadDebounce_(uploadTimers ? *uploadTimers : *ownUploadTimers_, uploadDelay,
                      [this] { uploadNow(); }),
      writer_(writeFile ? std::move(writeFile) : atomicReplacement()) {
    if (auto ec = ensurePrivateDirectory(directory_)) {
        logLine("ConfigManager: cannot create " + directory_.string() + ": " + ec.message());
    }
    writer_.setObserver([this](const std::filesystem::path& path, std::error_code error) {
        noteWrite(path, error);
    });
}

ConfigManager::~ConfigManager() {
    {
        std::lock_guard lock(retryGuard_->mutex);
        retryGuard_->owner = nullptr;
    }
    writer_.drain();
}

void ConfigManager::noteWrite(const std::filesystem::path& path, std::error_code error) {
    std::optional<std::string> before;
    std::optional<std::string> after;
    SaveStateListener listener;
    {
        std::lock_guard lock(saveStateMutex_);
        if (!failedWrites_.empty()) {
            before = failedWrites_.begin()->second;
        }
        if (error) {
            failedWrites_[path] =
                "Could not save " + path.filename().string() + ": " + error.message();
        } else {
            failedWrites_.erase(path);
        }
        if (!failedWrites_.empty()) {
            after = failedWrites_.begin()->second;
        }
        if (before == after) {
            return;
        }
        listener = saveStateListener_;
    }
    // Logged once per change of state, not once per failing write.
    logLine(error ? "ConfigManager: failed to write " + path.string() + ": " + error.message() +
                        " (changes are kept in memory until a save works)"
                  : "ConfigManager: saving works again (" + path.string() + " written)");
    if (listener) {
        listener(after);
    }
}

std::optional<std::string> ConfigManager::saveError() const {
    std::lock_guard lock(saveStateMutex_);
    if (failedWrites_.empty()) {
        return std::nullopt;
    }
    return failedWrites_.begin()->second;
}

void ConfigManager::setSaveStateListener(SaveStateListener listener) {
    std::lock_guard lock(saveStateMutex_);
    saveStateListener_ = std::move(listener);
}

void ConfigManager::waitForWrite(const std::optional<SaveTicket>& ticket) {
    if (ticket) {
        // The outcome is recorded in the save state by the writer's observer.
        (void)writer_.wait(*ticket);
    }
}

const ConfigManager::ProfileList& ConfigManager::loadProfilesLocked(
    std::optional<SaveTicket>* createdDefault) {
    if (cachedProfiles_) {
        return *cachedProfiles_;
    }
    const auto file = profilesPath();
    std::error_code existsError;
    const bool exists = std::filesystem::exists(file, existsError);
    if (exists) {
        std::string bytes;
        if (auto ec = readWholeFile(file, bytes)) {
            logLine("ConfigManager: cannot read " + file.string() + ": " + ec.message());
        } else {
            try {
                ProfileList decoded = decodeProfiles(bytes);
                repairFoldersOnLoad(decoded);
                cachedProfiles_ = std::make_shared<const ProfileList>(std::move(decoded));
                return *cachedProfiles_;
            } catch (const JsonDecodeError& e) {
                logLine("ConfigManager: " + file.filename().string() + " does not decode (" +
                        e.what() + ")");
            }
        }
        setAside(file);
    }
    cachedProfiles_ = std::make_shared<const ProfileList>(ProfileList{Profile::createDefault()});
    auto ticket = writeProfilesLocked();
    if (createdDefault != nullptr) {
        *createdDefault = std::move(ticket);
    }
    return *cachedProfiles_;
}

SaveTicket ConfigManager::writeProfilesLocked() {
    // The snapshot is immutable, so the writer thread may encode it without the lock.
    return writer_.submit(profilesPath(),
                          [profiles = cachedProfiles_] { return encodeProfiles(*profiles); });
}

ConfigManager::ProfileList ConfigManager::loadProfiles() {
    return *profilesSnapshot();
}

std::shared_ptr<const ConfigManager::ProfileList> ConfigManager::profilesSnapshot() {
    std::optional<SaveTicket> createdDefault;
    std::shared_ptr<const ProfileList> result;
    {
        std::lock_guard lock(mutex_);
        loadProfilesLocked(&createdDefault);
        result = cachedProfiles_;
    }
    // A default deck written in place of a missing or unusable document counts as a change.
    // This happens once, when the store is first read at start-up.
    if (createdDefault) {
        waitForWrite(createdDefault);
        triggerAutoSync();
    }
    return result;
}

void ConfigManager::saveProfiles(ProfileList profiles) {
    std::optional<SaveTicket> ticket;
    {
        std::lock_guard lock(mutex_);
        cachedProfiles_ = std::make_shared<const ProfileList>(std::move(profiles));
        ticket = writeProfilesLocked();
    }
    waitForWrite(ticket);
    triggerAutoSync();
}

std::optional<ConfigManager::ProfilesCommit> ConfigManager::commitProfiles(
    const std::function<bool(ProfileList&)>& change) {
    std::optional<ProfilesCommit> commit;
    {
        std::lock_guard lock(mutex_);
        ProfileList working = loadProfilesLocked();
        if (!change(working)) {
            return std::nullopt;
        }
        cachedProfiles_ = std::make_shared<const ProfileList>(std::move(working));
        commit = ProfilesCommit{cachedProfiles_, writeProfilesLocked()};
    }
    triggerAutoSync();
    return commit;
}

std::shared_ptr<const ConfigManager::ProfileList> ConfigManager::updateProfiles(
    const std::function<bool(ProfileList&)>& change) {
    auto commit = commitProfiles(change);
    if (!commit) {
        return nullptr;
    }
    waitForWrite(commit->ticket);
    return commit->profiles;
}

boost::asio::awaitable<SaveResult> ConfigManager::saved(SaveTicket ticket) {
    co_return co_await writer_.asyncWait(std::move(ticket), boost::asio::use_awaitable);
}

std::optional<Action> ConfigManager::findActionById(const std::string& id) {
    const auto profiles = profilesSnapshot();
    for (const auto& profile : *profiles) {
        for (const auto& action : profile.actions) {
            if (action.id == id) {
                return action;
            }
        }
    }
    return std::nullopt;
}

const AppSettings& ConfigManager::loadSettingsLocked(std::optional<SaveTicket>* repairedWrite) {
    if (cachedSettings_) {
        return *cachedSettings_;
    }
    const auto file = settingsPath();
    std::error_code existsError;
    if (!std::filesystem::exists(file, existsError)) {
        cachedSettings_.emplace();
        return *cachedSettings_;
    }
    std::string bytes;
    std::optional<AppSettings> decoded;
    if (auto ec = readWholeFile(file, bytes)) {
        logLine("ConfigManager: cannot read " + file.string() + ": " + ec.message());
    } else {
        try {
            decoded = decodeSettings(bytes);
        } catch (const JsonDecodeError& e) {
            logLine("ConfigManager: " + file.filename().string() + " does not decode (" + e.what() +
                    "); using the defaults");
        }
    }
    if (!decoded) {
        settingsFileUnusable_ = true;
        cachedSettings_.emplace();
        return *cachedSettings_;
    }
    bool repaired = false;
    if (!decoded->supabaseUrl || decoded->supabaseUrl->empty()) {
        decoded->supabaseUrl = kDefaultSupabaseUrl;
        repaired = true;
    }
    if (!decoded->supabaseAnonKey || decoded->supabaseAnonKey->empty()) {
        decoded->supabaseAnonKey = kDefaultSupabaseAnonKey;
        repaired = true;
    }
    unloadedSecrets_ = SettingsSecrets::takeMarkers(*decoded);
    cachedSettings_ = std::move(decoded);
    if (repaired) {
        auto ticket = writeSettingsLocked();
        if (repairedWrite != nullptr) {
            *repairedWrite = std::move(ticket);
        }
    }
    return *cachedSettings_;
}

SaveTicket ConfigManager::writeSettingsLocked() {
    if (settingsFileUnusable_) {
        setAside(settingsPath());
        settingsFileUnusable_ = false;
    }
    // The keyring is written on the writer thread, where blocking costs nobody anything.
    return writer_.submit(settingsPath(), [settings = *cachedSettings_, secrets = secrets_,
                                           unloaded = unloadedSecrets_] {
        return encodeSettings(secrets->forFile(settings, unloaded));
    });
}

AppSettings ConfigManager::loadSettings() {
    std::optional<SaveTicket> repaired;
    AppSettings settings;
    {
        std::lock_guard lock(mutex_);
        settings = loadSettingsLocked(&repaired);
        retryUnloadedSecretsLocked();
    }
    waitForWrite(repaired);
    return settings;
}

void ConfigManager::saveSettings(AppSettings settings) {
    std::optional<SaveTicket> ticket;
    {
        std::lock_guard lock(mutex_);
        cachedSettings_ = std::move(settings);
        forgetReplacedSecretsLocked();
        ticket = writeSettingsLocked();
    }
    waitForWrite(ticket);
}

AppSettings ConfigManager::updateSettings(const std::function<void(AppSettings&)>& change) {
    std::optional<SaveTicket> ticket;
    AppSettings working;
    {
        std::lock_guard lock(mutex_);
        working = loadSettingsLocked();
        change(working);
        cachedSettings_ = working;
        forgetReplacedSecretsLocked();
        ticket = writeSettingsLocked();
    }
    waitForWrite(ticket);
    return working;
}

void ConfigManager::clearSecret(const std::string& key) {
    std::optional<SaveTicket> ticket;
    {
        std::lock_guard lock(mutex_);
        loadSettingsLocked();
        for (const auto& field : SettingsSecrets::fields()) {
            if (field.key == key) {
                ((*cachedSettings_).*field.member).reset();
            }
        }
        if (unloadedSecrets_.erase(key) != 0 && secrets_->usesKeyring()) {
            secrets_->mayHold(key);
        }
        ticket = writeSettingsLocked();
    }
    waitForWrite(ticket);
}

std::optional<std::string> ConfigManager::useSecretStore(std::shared_ptr<SecretStore> store) {
    bool anySecret = false;
    SettingsSecrets::Keys unloaded;
    {
        std::lock_guard lock(mutex_);
        anySecret = SettingsSecrets::holdsAny(loadSettingsLocked());
        unloaded = unloadedSecrets_;
    }
    anySecret = anySecret || !unloaded.empty();

    SecretStore::Result state{SecretStore::Status::ok, {}, {}};
    if (store && anySecret) {
        // Without a secret the keyring is not even asked (asking may start its daemon): the
        // first secret stored finds out whether it takes it.
        state = store->probe();
    } else if (!store) {
        state.status = SecretStore::Status::unavailable;
        state.detail = "no session bus";
    }
    if (state.status == SecretStore::Status::unavailable) {
        store.reset();
        if (anySecret) {
            logLine("Keyring: none in this session (" + state.detail +
                    "); the API key and cloud sign-in stay in settings.json, readable by you only");
        }
    }
    auto secrets = std::make_shared<SettingsSecrets>(store);
    SettingsSecrets::Resolution resolution;
    if (state.status == SecretStore::Status::locked) {
        resolution.locked = unloaded;  // no use asking item by item
    } else {
        resolution = secrets->resolve(unloaded);
    }

    std::optional<SaveTicket> ticket;
    {
        std::lock_guard lock(mutex_);
        secrets_ = secrets;
        takeResolvedLocked(std::move(resolution.found));
        for (const auto& key : resolution.missing) {
            unloadedSecrets_.erase(key);  // nothing left to wait for
        }
        // Moving secrets out of the file, or dropping markers that lead nowhere.
        if ((store && SettingsSecrets::holdsAny(*cachedSettings_)) || !resolution.missing.empty()) {
            ticket = writeSettingsLocked();
        }
    }
    waitForWrite(ticket);

    return SettingsSecrets::describeProblems(resolution, state.detail);
}

void ConfigManager::takeResolvedLocked(std::map<std::string, std::string> found) {
    if (!cachedSettings_) {
        return;
    }
    for (const auto& field : SettingsSecrets::fields()) {
        auto it = found.find(field.key);
        if (it == found.end() || unloadedSecrets_.count(field.key) == 0) {
            continue;  // replaced meanwhile: the new value wins
        }
        (*cachedSettings_).*field.member = std::move(it->second);
        unloadedSecrets_.erase(field.key);
    }
}

void ConfigManager::forgetReplacedSecretsLocked() {
    for (const auto& field : SettingsSecrets::fields()) {
        if (((*cachedSettings_).*field.member).has_value()) {
            unloadedSecrets_.erase(field.key);
        }
    }
}

void ConfigManager::retryUnloadedSecretsLocked() {
    constexpr auto kRetryEvery = std::chrono::seconds(5);
    if (unloadedSecrets_.empty() || secretRetryRunning_ || !secrets_->usesKeyring() ||
        std::chrono::steady_clock::now() - lastSecretRetry_ < kRetryEvery) {
        return;
    }
    secretRetryRunning_ = true;
    // The keyring is asked with no lock held; the answer is handed over only while this
    // store still exists.
    boost::asio::post(background_,
                      [guard = retryGuard_, secrets = secrets_, keys = unloadedSecrets_] {
                          SettingsSecrets::Resolution resolution = secrets->resolve(keys);
                          std::lock_guard alive(guard->mutex);
                          if (guard->owner != nullptr) {
                              guard->owner->finishSecretRetry(std::move(resolution.found));
                          }
                      });
}

void ConfigManager::finishSecretRetry(std::map<std::string, std::string> found) {
    SettingsSecrets::Keys keys;
    for (const auto& entry : found) {
        keys.insert(entry.first);
    }
    {
        std::lock_guard lock(mutex_);
        takeResolvedLocked(std::move(found));
        secretRetryRunning_ = false;
        lastSecretRetry_ = std::chrono::steady_clock::now();
    }
    if (!keys.empty()) {
        logLine("Keyring: unlocked; " + SettingsSecrets::describeUses(keys) + " can be used again");
    }
}

void ConfigManager::setCloudUploader(std::shared_ptr<CloudUploader> uploader) {
    std::lock_guard lock(mutex_);
    uploader_ = std::move(uploader);
}

void ConfigManager::triggerAutoSync() {
    std::shared_ptr<CloudUploader> uploader;
    {
        std::lock_guard lock(mutex_);
        const AppSettings& settings = loadSettingsLocked();
        if (!settings.cloudEnabled || !settings.autoSyncEnabled) {
            return;
        }
        uploader = uploader_;
    }
    // Asked outside the lock: the uploader may read the store itself.
    if (!uploader || !uploader->isAuthenticated()) {
        return;
    }
    uploadDebounce_.trigger();
}

void ConfigManager::uploadNow() {
    std::shared_ptr<CloudUploader> uploader;
    {
        std::lock_guard lock(mutex_);
        uploader = uploader_;
    }
    if (uploader) {
        uploader->syncToCloud();
    }
}

}  // namespace quindle
