#pragma once

#include <memory>
#include <string>

namespace quindle {

/// @brief Where secrets live outside the settings file: the desktop keyring.
///
/// Every call may block for a D-Bus round trip (or longer, while a keyring daemon starts):
/// call it on the main thread at start-up, the store's writer thread or the task pool, never
/// on a network thread and never while holding a lock.
class SecretStore {
  public:
    enum class Status {
        ok,           ///< done; for lookup, `value` holds the secret
        notFound,     ///< lookup and remove: there is no such secret
        locked,       ///< the keyring is locked: nothing can be read or stored until it is unlocked
        unavailable,  ///< no keyring can be reached in this session
        failed,       ///< any other refusal; `detail` says why
    };
    struct Result {
        Status status = Status::failed;
        std::string value;
        /// Why it did not work, for the log (never holds the secret).
        std::string detail;
    };

    virtual ~SecretStore() = default;

    /// Whether secrets can be kept here now: ok, locked or unavailable.
    virtual Result probe() = 0;
    virtual Result lookup(const std::string& key) = 0;
    /// Stores @p value under @p key, replacing what was there; @p label is what the keyring's
    /// own tools show.
    virtual Result store(const std::string& key, const std::string& label,
                         const std::string& value) = 0;
    virtual Result remove(const std::string& key) = 0;
};

/// The session's keyring through the Secret Service (libsecret), holding the secrets of the
/// configuration in @p scope (its folder: two configurations keep apart). Nothing when the
/// session has no message bus to find one on, so that no bus is ever started just to look.
std::shared_ptr<SecretStore> desktopSecretStore(const std::string& scope);

}  // namespace quindle
