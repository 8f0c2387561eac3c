#pragma once

#include <boost/asio/ip/address.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ChangeListeners.h"
#include "remote/PairedDevices.h"
#include "remote/PairingCodes.h"
#include "server/Admission.h"

namespace quindle {

/// @brief How a WebSocket connection was let in; kept for its whole life so that a later
/// change (a revoked device, a new or expired token, pairing switched on) can end it.
struct Admission {
    enum class Kind { device, token, localNetwork };
    Kind kind = Kind::device;
    std::string deviceId;    ///< device only
    std::string deviceName;  ///< device only; shown in the audit log
    std::string token;       ///< token only: the token it came with (memory only, never logged)

    /// For log lines: "device 'Pixel'", "remote token", "local network (pairing off)".
    std::string label() const;
};

/// @brief Who may use the deck: paired devices, the remote access token, and (only with
/// `"requirePairing": false`) the local network without a credential. Also issues device
/// credentials for pairing codes and for the remote token.
///
/// Thread-safe: called from every network thread, the control socket and the main thread.
/// Change listeners run after anything that can end an admission, on the changing thread.
class AccessControl {
  public:
    /// The cookie that carries a paired device's secret.
    static constexpr std::string_view kCookieName = "quindle_device";
    /// How long a browser keeps the cookie (the device stays paired until revoked).
    static constexpr std::chrono::seconds kCookieLifetime{10LL * 365 * 24 * 3600};

    AccessControl(PairedDevices& devices, PairingCodes& codes, TokenValidator validateToken,
                  bool requirePairing = true);
    ~AccessControl();
    AccessControl(const AccessControl&) = delete;
    AccessControl& operator=(const AccessControl&) = delete;

    /// What a request brings along.
    struct Request {
        std::optional<std::string_view> host;
        std::string_view target;
        boost::asio::ip::address peer;
        std::optional<std::string_view> cookie;  ///< the Cookie header
        std::string_view address;                ///< the peer as logged and stored
    };

    /// The admission for a request, or nothing: a paired device's cookie first, then the
    /// access token in the target, then (pairing off only) a local Host from a local peer.
    [[nodiscard]] std::optional<Admission> admit(const Request& request);

    /// Whether a connection let in by @p admission may stay.
    [[nodiscard]] bool stillAdmitted(const Admission& admission) const;

    bool requirePairing() const { return requirePairing_; }
    /// Switching pairing on ends the connections that came in without a credential.
    void setRequirePairing(bool on);

    /// The outcome of a pairing request: the new device and its secret, or why not.
    struct PairingResult {
        std::optional<PairedDevices::Issued> issued;
        std::string error;  ///< the text the pairing page shows
    };
    /// Pairs with a code typed or scanned on the device (@p mayEnterCode: see
    /// mayEnterPairingCode).
    PairingResult pairWithCode(std::string_view code, bool mayEnterCode, std::string_view name,
                               std::string_view address);
    /// Exchanges a valid remote access token for a device credential.
    PairingResult pairWithToken(std::string_view token, std::string_view name,
                                std::string_view address);

    PairedDevices& devices() { return devices_; }
    PairingCodes& codes() { return codes_; }

    /// Tells the listeners that admissions may have changed (the tunnel calls this after a
    /// token change).
    void notifyChanged();
    using ListenerId = SharedChangeListeners::Id;
    ListenerId addChangeListener(std::function<void()> listener) {
        return listeners_.add(std::move(listener));
    }
    void removeChangeListener(ListenerId id) { listeners_.remove(id); }

    /// Told about every device paired (name, how): desktop notifications.
    void setPairedListener(std::function<void(const PairedDevice&)> listener);

  private:
    void reportPaired(const PairedDevice& device);

    PairedDevices& devices_;
    PairingCodes& codes_;
    TokenValidator validateToken_;
    std::atomic<bool> requirePairing_;
    PairedDevices::ListenerId devicesListener_;

    std::mutex listenerMutex_;  // guards onPaired_
    SharedChangeListeners listeners_;
    std::function<void(const PairedDevice&)> onPaired_;
};

}  // namespace quindle
