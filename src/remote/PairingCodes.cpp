#include "remote/PairingCodes.h"

#include <algorithm>
#include <array>

#include "remote/AccessToken.h"

namespace quindle {

PairingCodes::PairingCodes(const Clock& clock, SecureRandom& random)
    : clock_(clock), random_(random) {}

PairingCodes::Code PairingCodes::issue() {
    // Uniform over 000000..999999: 32-bit draws at or above the largest multiple of a million
    // are redrawn.
    constexpr std::uint32_t kRange = 1000000;
    constexpr std::uint32_t kLimit = 0xffffffffU - 0xffffffffU % kRange;
    std::uint32_t value = 0;
    do {
        std::array<std::uint8_t, 4> bytes{};
        random_.fill(bytes);
        value = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    } while (value >= kLimit);
    std::string digits = std::to_string(value % kRange);
    digits.insert(0, kDigits - digits.size(), '0');

    Code code{std::move(digits), clock_.now() + kLifetime};
    std::lock_guard lock(mutex_);
    locked_ = false;
    wrongTries_ = 0;
    open_.push_back(code);
    return code;
}

PairingCodes::Outcome PairingCodes::redeem(std::string_view code) {
    std::function<void()> lockoutListener;
    Outcome outcome = Outcome::wrong;
    {
        std::lock_guard lock(mutex_);
        if (locked_) {
            return Outcome::lockedOut;
        }
        const auto now = clock_.now();
        auto match = open_.end();
        for (auto it = open_.begin(); it != open_.end(); ++it) {
            if (constantTimeEquals(it->digits, code)) {
                match = it;
            }
        }
        if (match != open_.end() && now < match->expiry) {
            open_.erase(match);
            return Outcome::accepted;
        }
        outcome = match != open_.end() ? Outcome::expired : Outcome::wrong;
        std::erase_if(open_, [&](const Code& c) { return !(now < c.expiry); });
        if (++wrongTries_ >= kMaxWrongTries) {
            locked_ = true;
            open_.clear();
            lockoutListener = onLockout_;
            outcome = Outcome::lockedOut;
        }
    }
    if (lockoutListener) {
        lockoutListener();
    }
    return outcome;
}

void PairingCodes::setLockoutListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    onLockout_ = std::move(listener);
}

std::string_view describe(PairingCodes::Outcome outcome) {
    switch (outcome) {
        case PairingCodes::Outcome::accepted:
            return "Paired";
        case PairingCodes::Outcome::wrong:
            return "That code is not right. Check the code shown on your computer.";
        case PairingCodes::Outcome::expired:
            return "That code has expired. Ask your computer for a new one.";
        case PairingCodes::Outcome::lockedOut:
            return "Too many wrong codes. Ask your computer for a new code.";
    }
    return "";
}

}  // namespace quindle
