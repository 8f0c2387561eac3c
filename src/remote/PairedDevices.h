#pragma once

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
};

/// @brief The paired devices, stored in `devices.json` in the configuration folder (0600,
/// written atomically). A device proves itself with a random 256-bit secret that only the
/// browser holds (as an HttpOnly cookie).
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

    PairedDevices(std::filesystem::path file, const Clock& clock, SecureRandom& random,
                  WriteRunner runWrite = {});
    PairedDevices(const PairedDevices&) = delete;
    PairedDevices& operator=(const PairedDevices&) = delete;

    /// The newly paired device and the secret to hand to its browser (shown nowhere else).
    struct Issued {
        PairedDevice device;
        std::string secret;
    };

    /// Pairs a new device: draws its secret, stores the device and returns both.
    Issued pair(std::string_view name, std::string_view address);

    /// The device whose secret is @p secret, with its last-seen time and address updated.
    [[nodiscard]] std::optional<PairedDevice> authenticate(std::string_view secret, std::string_view address);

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
    ListenerId addListener(std::function<void()> listener) { return listeners_.add(std::move(listener)); }
    void removeListener(ListenerId id) { listeners_.remove(id); }

    /// A device name from a browser's User-Agent ("Chrome on Android", "Safari on iPhone").
    static std::string nameFromUserAgent(std::string_view userAgent);

    /// Writes the registry now, on the caller's thread; for shutdown.
    void flush();

  private:
    void load();
    std::string serializeLocked() const;
    void saveLocked();
    void notify();

    std::filesystem::path file_;
    const Clock& clock_;
    SecureRandom& random_;
    WriteRunner runWrite_;
    bool fileExisted_ = false;

    mutable std::mutex mutex_;
    std::map<std::string, PairedDevice> devices_;  // by id
    std::uint64_t generation_ = 0;                 // bumped on every change, guards stale writes
    std::shared_ptr<std::mutex> writeMutex_ = std::make_shared<std::mutex>();
    std::shared_ptr<std::uint64_t> writtenGeneration_ = std::make_shared<std::uint64_t>(0);

    SharedChangeListeners listeners_;
};

}  // namespace quindle
