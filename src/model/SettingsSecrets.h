#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "model/AppSettings.h"
#include "platform/SecretStore.h"

namespace quindle {

/// @brief Keeps the secrets among the settings (the AI API key, the cloud refresh token) in
/// the desktop keyring, so that settings.json holds only a marker for each; without a keyring
/// that takes them they stay in the file (readable by its owner only), as before.
///
/// lookup()/resolve() and forFile() call the keyring and block: they run on the main thread at
/// start-up, the task pool and the store's writer thread, never under the store's lock.
class SettingsSecrets {
  public:
    /// What settings.json holds in place of a secret that is in the keyring.
    static constexpr const char* kMarker = "(kept in the desktop keyring)";

    struct Field {
        const char* key;  ///< the settings member's name, also the keyring entry's
        std::optional<std::string> AppSettings::*member;
        const char* label;  ///< what the keyring's own tools show
        const char* uses;   ///< what cannot work without it, for the user
    };
    static const std::array<Field, 2>& fields();

    /// Keys of secrets kept in the keyring whose values are not loaded.
    using Keys = std::set<std::string>;

    /// @param store the keyring; nothing keeps every secret in the file.
    explicit SettingsSecrets(std::shared_ptr<SecretStore> store);

    /// Whether any secret in @p settings has a value.
    static bool holdsAny(const AppSettings& settings);

    /// Takes the markers out of settings just read from the file (leaving those secrets
    /// empty) and returns their keys.
    static Keys takeMarkers(AppSettings& settings);

    /// Whether a keyring is attached: secrets with a value are stored there.
    bool usesKeyring() const { return store_ != nullptr; }

    /// The keyring may hold @p key although this process never read it: the next file written
    /// without a value for it removes it there.
    void mayHold(const std::string& key);

    struct Resolution {
        std::map<std::string, std::string> found;
        Keys locked;       ///< in a locked keyring
        Keys missing;      ///< the keyring no longer holds them
        Keys unreachable;  ///< no keyring to ask
    };
    /// Reads @p keys from the keyring. Blocking.
    Resolution resolve(const Keys& keys);

    /// The settings as settings.json keeps them: each secret with a value is stored in the
    /// keyring and replaced by the marker (or stays when the keyring refuses); those in
    /// @p unloaded keep their marker; a secret that was cleared is removed from the keyring.
    /// Blocking.
    AppSettings forFile(AppSettings settings, const Keys& unloaded);

    /// What the user must hear of secrets that could not be read: which are unavailable, why
    /// and until when (@p unreachableWhy says why no keyring answered); nothing when all were.
    static std::optional<std::string> describeProblems(const Resolution& resolution,
                                                       const std::string& unreachableWhy);

    /// "AI generation (its API key) and cloud sync (its sign-in)" for @p keys.
    static std::string describeUses(const Keys& keys);

  private:
    void reportOnce(const std::string& key, const SecretStore::Result& result);

    const std::shared_ptr<SecretStore> store_;
    // Guards the two members below only; never held across a call to the store.
    std::mutex mutex_;
    // What the keyring holds as far as this process knows: unchanged values are not stored
    // again at every save.
    std::map<std::string, std::string> inKeyring_;
    std::set<std::pair<std::string, SecretStore::Status>> reported_;
};

}  // namespace quindle
