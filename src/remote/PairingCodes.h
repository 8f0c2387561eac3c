#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "platform/SecureRandom.h"

namespace quindle {

/// @brief The short-lived 6-digit codes that pair a browser: shown on the computer (tray
/// panel, terminal, `quindle pair`), typed or scanned on the phone.
///
/// A code is used once and expires after kLifetime. Wrong tries are counted across all
/// codes: after kMaxWrongTries every open code is withdrawn and pairing stays locked until a
/// new code is asked for on the computer, so a guesser has 5 tries in a million per code shown.
/// Thread-safe; the lockout listener runs on the thread of the failing try, without the lock.
class PairingCodes {
  public:
    static constexpr std::chrono::minutes kLifetime{5};
    static constexpr int kMaxWrongTries = 5;
    static constexpr std::size_t kDigits = 6;

    struct Code {
        std::string digits;
        Clock::TimePoint expiry;
    };

    enum class Outcome { accepted, wrong, expired, lockedOut };

    PairingCodes(const Clock& clock, SecureRandom& random);

    /// A fresh code, valid for kLifetime; lifts a lockout. Codes issued earlier stay valid
    /// until they expire or are used.
    Code issue();

    /// Uses up @p code when it is open; counts a wrong try otherwise.
    [[nodiscard]] Outcome redeem(std::string_view code);

    /// Called once each time pairing locks.
    void setLockoutListener(std::function<void()> listener);

  private:
    const Clock& clock_;
    SecureRandom& random_;
    std::mutex mutex_;
    std::vector<Code> open_;
    int wrongTries_ = 0;
    bool locked_ = false;
    std::function<void()> onLockout_;
};

/// The text for a redeem outcome, as the pairing page shows it.
std::string_view describe(PairingCodes::Outcome outcome);

}  // namespace quindle
