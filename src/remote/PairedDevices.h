#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ChangeListeners.h"
#include "platform/Clock.h"
#include "platform/SecureRandom.h"

namespace quindle {

/// @brief A browser that has been paired with this computer, as the registry keeps it. The
/// device's secret itself is never stored: only its SHA-256.
struct PairedDevice {
    std::string id;          ///< upper-case UUID, shown and used by `quindle devices`
    std::string name;        ///< from the user agent at pairing; renamable
    std::string secretHash;  ///< SHA-256 of the secret, hex
    Clock::TimePoint created;
    Clock::TimePoint lastSeen;
    std::string address;  ///< the peer address it was last seen from
    /// The page origin that holds the secret ("http://192.168.1.5:8765"). Empty for a device
    /// paired by an older version, whose secret is a cookie that can only be traded once for
    /// a new one (PairedDevices::migrateCookie).
    std::string origin;
    /// tokenFingerprint() of the remote access token that paired it; empty when a code or a
    /// pairing link paired it.
    std::string viaToken;
    /// Members of its entry this version does not know, written back unchanged.
    boost::json::object unknownMembers;

    bool hasCookieCredential() const { return origin.empty(); }
};

/// @brief A short, non-secret name for an access token (16 hex digits of its SHA-256), by
/// which the devices it paired are found again; the token itself is never stored.
std::string tokenFingerprint(std::string_view token);

/// @brief How long paired devices' credentials live (PairedDevices).
struct PairedDeviceLifetimes {
    /// A device not seen for this long is no longer paired.
    std::chrono::seconds unused{std::chrono::hours(24 * 90)};
    /// How long after the upgrade a cookie of the older version can still be traded.
    std::chrono::seconds cookieMigration{std::chrono::hours(24 * 30)};
    /// A last-seen change alone is written at most this often.
    std::chrono::seconds lastSeenWrite{std::chrono::hours(24)};
};

/// @brief The paired devices, stored in `devices.json` in the configuration folder (0600,
/// written atomically). A device proves itself with a random 256-bit secret that only the
/// page of one origin holds (in its origin-scoped storage); it is presented on the WebSocket
/// upgrade. A device unused for Lifetimes::unused is forgotten.
///
/// Thread-safe: admission checks run on the network threads, changes come from the pairing
/// endpoint, the control socket and the settings window. Listeners are called after pairing,
/// renaming and revoking, on the thread that made the change, without the lock held.
class PairedDevices {
  public:
    /// Runs a file write; the default runs it at once. The application hands in a background
    /// executor so that a network thread never waits for the disk.
    using WriteRunner = std::function<void(std::function<void()>)>;

    /// Bytes of randomness in a device secret.
    static constexpr std::size_t kSecretBytes = 32;
    /// Longest device name kept; longer names are cut.
    static constexpr std::size_t kMaxNameLength = 64;

    using Lifetimes = PairedDeviceLifetimes;

    PairedDevices(std::filesystem::path file, const Clock& clock, SecureRandom& random,
                  WriteRunner runWrite = {}, Lifetimes lifetimes = {});
    PairedDevices(const PairedDevices&) = delete;
    PairedDevices& operator=(const PairedDevices&) = delete;

    /// The newly paired device and the secret to hand to its browser (shown nowhere else).
    struct Issued {
        PairedDevice device;
        std::string secret;
    };

    /// Pairs a new device for the page of @p origin: draws its secret, stores the device and
    /// returns both. @p viaToken: the fingerprint of the access token that paired it, if any.
    Issued pair(std::string_view name, std::string_view address, std::string_view origin,
                std::string_view viaToken = {});

    /// The device whose secret is @p secret, with its last-seen time and address updated.
    /// Only secrets held by a page count (never an older version's cookie); when the request
    /// names an @p origin it must be the device's own. A device unused for too long is
    /// forgotten here instead.
    [[nodiscard]] std::optional<PairedDevice> authenticate(std::string_view secret,
                                                           std::string_view address,
                                                           std::optional<std::string_view> origin);

    /// Trades an older version's cookie secret, once and within Lifetimes::cookieMigration of
    /// the upgrade, for a new secret held by the page of @p origin. The device keeps its id
    /// and name; the cookie's hash is gone at once.
    [[nodiscard]] std::optional<Issued> migrateCookie(std::string_view cookieSecret,
                                                      std::string_view address,
                                                      std::string_view origin);

    /// Gives device @p id a new secret for the page of @p origin (the same phone at this
    /// computer's https address): same id and name, and the old secret's hash is gone at once,
    /// so the page it moved from is no longer paired. Nothing when there is no such device.
    [[nodiscard]] std::optional<Issued> moveToOrigin(const std::string& id,
                                                     std::string_view address,
                                                     std::string_view origin);

    /// How many devices the access token with this fingerprint paired.
    std::size_t countPairedVia(std::string_view fingerprint) const;
    /// Revokes the devices paired through the token with @p fingerprint, or through any
    /// remote access token when it is empty; returns how many.
    std::size_t revokePairedVia(std::string_view fingerprint);

    bool contains(const std::string& id) const;
    std::optional<PairedDevice> find(const std::string& id) const;
    std::vector<PairedDevice> list() const;
    bool empty() const;

    /// False when there is no such device.
    [[nodiscard]] bool rename(const std::string& id, std::string_view name);
    [[nodiscard]] bool revoke(const std::string& id);

    /// True when the registry file existed at start-up (false on the first run after an
    /// upgrade from a version without pairing).
    bool fileExisted() const { return fileExisted_; }

    using ListenerId = SharedChangeListeners::Id;
    ListenerId addListener(std::function<void()> listener) {
        return listeners_.add(std::move(listener));
    }
    void removeListener(ListenerId id) { listeners_.remove(id); }

    /// A device name from a browser's User-Agent ("Chrome on Android", "Safari on iPhone").
    static std::string nameFromUserAgent(std::string_view userAgent);

    /// Writes the registry now, on the caller's thread; for shutdown.
    void flush();

  private:
    void load();
    std::string newSecret();
    /// Gives @p device a new secret for @p origin, seen now from @p address; the old hash ends.
    Issued reissueLocked(PairedDevice& device, std::string_view address, std::string_view origin,
                         Clock::TimePoint now);
    /// Drops devices unused for too long and cookie credentials past their window; true when
    /// anything went.
    bool forgetExpiredLocked(Clock::TimePoint now);
    std::string serializeLocked() const;
    void saveLocked();
    void notify();

    std::filesystem::path file_;
    const Clock& clock_;
    SecureRandom& random_;
    WriteRunner runWrite_;
    Lifetimes lifetimes_;
    bool fileExisted_ = false;

    mutable std::mutex mutex_;
    std::map<std::string, PairedDevice> devices_;  // by id
    /// Until when cookies of the older version can be traded; set at the first load that finds
    /// such devices.
    std::optional<Clock::TimePoint> cookieMigrationUntil_;
    std::uint64_t generation_ = 0;  // bumped on every change, guards stale writes
    std::shared_ptr<std::mutex> writeMutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::uint64_t> writtenGeneration_ = std::make_shared<std::uint64_t>(0);

    SharedChangeListeners listeners_;
};

}  // namespace quindle
