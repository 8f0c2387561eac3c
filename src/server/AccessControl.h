#pragma once

#include <atomic>
#include <boost/asio/ip/address.hpp>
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
    /// The cookie in which older versions kept a paired device's secret; read only to trade it
    /// for a page-held secret (migrateCookie), never to admit.
    static constexpr std::string_view kCookieName = "quindle_device";
    /// The WebSocket subprotocol the page speaks, and the prefix of the one that carries its
    /// device secret: ["quindle.v1", "quindle.auth.<secret>"].
    static constexpr std::string_view kProtocol = "quindle.v1";
    static constexpr std::string_view kAuthProtocolPrefix = "quindle.auth.";
    /// The request header in which the page shows its secret to /pair/status.
    static constexpr std::string_view kSecretHeader = "X-Quindle-Device";
    /// How many devices one remote access token may pair.
    static constexpr std::size_t kMaxDevicesPerToken = 5;
    /// A refused pairing is logged once per address in this period; the rest are counted.
    static constexpr std::chrono::seconds kRefusalLogPeriod{60};

    AccessControl(PairedDevices& devices, PairingCodes& codes, TokenValidator validateToken,
                  bool requirePairing = true, const Clock& clock = SystemClock::instance());
    ~AccessControl();
    AccessControl(const AccessControl&) = delete;
    AccessControl& operator=(const AccessControl&) = delete;

    /// What a request brings along.
    struct Request {
        std::optional<std::string_view> host;
        std::string_view target;
        boost::asio::ip::address peer;
        /// The device secret the page presented (WebSocket subprotocol, or kSecretHeader).
        std::optional<std::string_view> deviceSecret;
        /// The Origin header: a device is admitted only from its own origin.
        std::optional<std::string_view> origin;
        std::string_view address;  ///< the peer as logged and stored
    };

    /// The admission for a request, or nothing: a paired device's secret first, then the
    /// access token in the target, then (pairing off only) a local Host from a local peer.
    [[nodiscard]] std::optional<Admission> admit(const Request& request);

    /// Whether a connection let in by @p admission may stay.
    [[nodiscard]] bool stillAdmitted(const Admission& admission) const;

    bool requirePairing() const { return requirePairing_; }
    /// Switching pairing on ends the connections that came in without a credential.
    void setRequirePairing(bool on);

    /// Who asks to be paired: the device name (from its user agent), the peer as logged, the
    /// page origin that will hold the secret, and the key wrong codes are counted under.
    struct Pairer {
        std::string name;
        std::string address;
        std::string origin;
        std::string peerKey;
    };

    /// The outcome of a pairing request: the new device and its secret, or why not.
    struct PairingResult {
        std::optional<PairedDevices::Issued> issued;
        std::string error;  ///< the text the pairing page shows
    };
    /// Pairs with a code typed on the device (@p mayEnterCode: see mayEnterPairingCode).
    PairingResult pairWithCode(std::string_view code, bool mayEnterCode, const Pairer& who);
    /// Pairs with the one-time secret of a pairing link (the QR code).
    PairingResult pairWithLink(std::string_view secret, const Pairer& who);
    /// Exchanges a valid remote access token for a device credential; one token pairs at most
    /// kMaxDevicesPerToken devices.
    PairingResult pairWithToken(std::string_view token, const Pairer& who);
    /// Trades an older version's cookie for a page-held secret (same device entry).
    PairingResult migrateCookie(std::string_view cookieSecret, const Pairer& who);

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
    /// Pairs the device that asked, logs how, and tells the paired listener.
    PairingResult pairDevice(const Pairer& who, std::string_view how, std::string_view viaToken);
    void reportPaired(const PairedDevice& device);
    /// Logs a refused pairing, at most once per address and kRefusalLogPeriod.
    void logRefusal(const std::string& address, const std::string& reason);

    PairedDevices& devices_;
    PairingCodes& codes_;
    TokenValidator validateToken_;
    std::atomic<bool> requirePairing_;
    const Clock& clock_;
    PairedDevices::ListenerId devicesListener_;

    struct RefusalWindow {
        Clock::TimePoint start;
        int suppressed = 0;
    };
    std::mutex refusalMutex_;
    std::map<std::string, RefusalWindow> refusals_;  // by address

    std::mutex listenerMutex_;  // guards onPaired_
    SharedChangeListeners listeners_;
    std::function<void(const PairedDevice&)> onPaired_;
};

}  // namespace quindle
