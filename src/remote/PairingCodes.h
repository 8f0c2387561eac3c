#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/SecureRandom.h"

namespace quindle {

/// @brief Lifetimes, delays and counts of pairing codes (PairingCodes).
struct PairingLimits {
    std::chrono::milliseconds lifetime{std::chrono::minutes(5)};
    std::chrono::milliseconds firstDelay{std::chrono::seconds(1)};
    std::chrono::milliseconds maxDelay{std::chrono::seconds(60)};
    int wrongPerPeer = 5;
    int wrongInTotal = 30;
};

/// @brief The short-lived ways to pair a browser, shown on the computer (tray panel, terminal,
/// `quindle pair`): a 6-digit code to type, and beside it a pairing link for the QR code that
/// carries a one-time 128-bit secret instead of the digits.
///
/// A code and its link are used once (either uses up both) and expire after Limits::lifetime.
/// Wrong codes are counted per peer (an IPv4 address, an IPv6 /64): each wrong code makes that
/// peer wait longer before its next try (Limits::firstDelay, doubling, capped at
/// Limits::maxDelay), and a peer that reaches Limits::wrongPerPeer is locked out alone until a
/// new code is shown, so that no one on the network can keep the owner from pairing. After
/// Limits::wrongInTotal wrong codes from everyone together the typed codes are withdrawn until a
/// new one is shown; links are never counted nor blocked: guessing 128 bits is hopeless.
/// Thread-safe; the lockout listener runs on the thread of the failing try, without the lock.
class PairingCodes {
  public:
    static constexpr std::size_t kDigits = 6;
    /// Bytes of randomness in a pairing link's secret.
    static constexpr std::size_t kLinkSecretBytes = 16;

    static constexpr std::chrono::minutes kLifetime{5};
    using Limits = PairingLimits;

    struct Code {
        std::string digits;
        /// For the QR code's pairing link (`/pair#s=<linkSecret>`); base64url.
        std::string linkSecret;
        Clock::TimePoint expiry;
    };

    enum class Outcome { accepted, wrong, expired, tooSoon, lockedOut, withdrawn };

    struct Result {
        Outcome outcome = Outcome::wrong;
        /// tooSoon: how long the peer must still wait.
        std::chrono::milliseconds wait{0};
    };

    PairingCodes(const Clock& clock, SecureRandom& random, Limits limits = {});

    /// A fresh code and link, valid for Limits::lifetime; lifts every lockout. Codes issued
    /// earlier stay valid until they expire or are used.
    Code issue();

    /// Uses up @p code when it is open and @p peer may try now; counts a wrong try for @p peer
    /// (see peerKey) otherwise.
    [[nodiscard]] Result redeem(std::string_view code, const std::string& peer);

    /// Uses up the code whose link carries @p secret; false when there is none open.
    [[nodiscard]] bool redeemLink(std::string_view secret);

    /// A one-time secret, shaped like a link's, that lets a page of another origin of this
    /// computer (its https address) take over the credential of device @p deviceId; valid for
    /// Limits::lifetime. A new one for the same device withdraws the one before.
    [[nodiscard]] std::string issueMove(const std::string& deviceId);
    /// Uses up the move secret @p secret: the device it was issued for, or nothing when it is
    /// unknown, used or expired.
    [[nodiscard]] std::optional<std::string> redeemMove(std::string_view secret);

    /// The key wrong tries are counted under: the address itself, or its /64 for IPv6.
    static std::string peerKey(std::string_view address);

    /// Called once each time a peer is locked out, or the typed codes are withdrawn for all
    /// (@p everyone), with the peer's key.
    void setLockoutListener(std::function<void(const std::string& peer, bool everyone)> listener);

  private:
    struct Peer {
        int wrong = 0;
        Clock::TimePoint nextTry;
    };
    struct Move {
        std::string secret;
        std::string deviceId;
        Clock::TimePoint expiry;
    };
    std::string randomDigits();
    std::string randomLinkSecret();

    const Clock& clock_;
    SecureRandom& random_;
    const Limits limits_;
    std::mutex mutex_;
    std::vector<Code> open_;
    std::vector<Move> moves_;
    std::map<std::string, Peer> peers_;
    int wrongInTotal_ = 0;
    bool withdrawn_ = false;
    std::function<void(const std::string&, bool)> onLockout_;
};

/// The text for a redeem outcome, as the pairing page shows it.
std::string describe(const PairingCodes::Result& result);

}  // namespace quindle
