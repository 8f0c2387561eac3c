#include "model/ConfigManager.h"

#include <ctime>
#include <system_error>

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

void writeDocument(const std::filesystem::path& file, const std::string& bytes) {
    if (auto ec = writeFileAtomically(file, bytes)) {
        logLine("ConfigManager: failed to write " + file.string() + ": " + ec.message());
    }
}

}  // namespace

ConfigManager::ConfigManager(std::filesystem::path directory,
                             boost::asio::any_io_executor background,
                             std::chrono::steady_clock::duration uploadDelay)
    : directory_(std::move(directory)),
      uploadDebounce_(std::move(background), uploadDelay, [this] { uploadNow(); }) {
    if (auto ec = ensurePrivateDirectory(directory_)) {
        logLine("ConfigManager: cannot create " + directory_.string() + ": " + ec.message());
    }
}

ConfigManager& ConfigManager::shared() {
    static ConfigManager instance(Paths::configDirectory(), taskPool().get_executor());
    return instance;
}

const ConfigManager::ProfileList& ConfigManager::loadProfilesLocked(bool* createdDefault) {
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
                cachedProfiles_ = std::make_shared<const ProfileList>(decodeProfiles(bytes));
                return *cachedProfiles_;
            } catch (const JsonDecodeError& e) {
                logLine("ConfigManager: " + file.filename().string() + " does not decode (" +
                        e.what() + ")");
            }
        }
        setAside(file);
    }
    cachedProfiles_ = std::make_shared<const ProfileList>(ProfileList{Profile::createDefault()});
    writeProfilesLocked();
    if (createdDefault != nullptr) {
        *createdDefault = true;
    }
    return *cachedProfiles_;
}

void ConfigManager::writeProfilesLocked() {
    writeDocument(profilesPath(), encodeProfiles(*cachedProfiles_));
}

ConfigManager::ProfileList ConfigManager::loadProfiles() {
    return *profilesSnapshot();
}

std::shared_ptr<const ConfigManager::ProfileList> ConfigManager::profilesSnapshot() {
    bool createdDefault = false;
    std::shared_ptr<const ProfileList> result;
    {
        std::lock_guard lock(mutex_);
        loadProfilesLocked(&createdDefault);
        result = cachedProfiles_;
    }
    // A default deck written in place of a missing or unusable document counts as a change.
    if (createdDefault) {
        triggerAutoSync();
    }
    return result;
}

void ConfigManager::saveProfiles(ProfileList profiles) {
    {
        std::lock_guard lock(mutex_);
        cachedProfiles_ = std::make_shared<const ProfileList>(std::move(profiles));
        writeProfilesLocked();
    }
    triggerAutoSync();
}

std::shared_ptr<const ConfigManager::ProfileList> ConfigManager::updateProfiles(
    const std::function<bool(ProfileList&)>& change) {
    std::shared_ptr<const ProfileList> saved;
    {
        std::lock_guard lock(mutex_);
        ProfileList working = loadProfilesLocked();
        if (!change(working)) {
            return nullptr;
        }
        cachedProfiles_ = std::make_shared<const ProfileList>(std::move(working));
        writeProfilesLocked();
        saved = cachedProfiles_;
    }
    triggerAutoSync();
    return saved;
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

const AppSettings& ConfigManager::loadSettingsLocked() {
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
            logLine("ConfigManager: " + file.filename().string() + " does not decode (" +
                    e.what() + "); using the defaults");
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
    cachedSettings_ = std::move(decoded);
    if (repaired) {
        writeSettingsLocked();
    }
    return *cachedSettings_;
}

void ConfigManager::writeSettingsLocked() {
    if (settingsFileUnusable_) {
        setAside(settingsPath());
        settingsFileUnusable_ = false;
    }
    writeDocument(settingsPath(), encodeSettings(*cachedSettings_));
}

AppSettings ConfigManager::loadSettings() {
    std::lock_guard lock(mutex_);
    return loadSettingsLocked();
}

void ConfigManager::saveSettings(AppSettings settings) {
    std::lock_guard lock(mutex_);
    cachedSettings_ = std::move(settings);
    writeSettingsLocked();
}

AppSettings ConfigManager::updateSettings(const std::function<void(AppSettings&)>& change) {
    std::lock_guard lock(mutex_);
    AppSettings working = loadSettingsLocked();
    change(working);
    cachedSettings_ = working;
    writeSettingsLocked();
    return working;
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
