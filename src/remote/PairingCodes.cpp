#include "remote/PairingCodes.h"

#include <algorithm>
#include <array>
#include <boost/asio/ip/address.hpp>

#include "platform/Base64.h"
#include "remote/AccessToken.h"

namespace quindle {

PairingCodes::PairingCodes(const Clock& clock, SecureRandom& random, Limits limits)
    : clock_(clock), random_(random), limits_(limits) {}

std::string PairingCodes::randomDigits() {
    // Uniform over 000000..999999: 32-bit draws at or above the largest multiple of a million
    // are redrawn.
    constexpr std::uint32_t kRange = 1000000;
    constexpr std::uint32_t kLimit = 0xffffffffU - 0xffffffffU % kRange;
    std::uint32_t value = 0;
    do {
        std::array<std::uint8_t, 4> bytes{};
        random_.fill(bytes);
        value = static_cast<std::uint32_t>(bytes[0]) << 24 |
                static_cast<std::uint32_t>(bytes[1]) << 16 |
                static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    } while (value >= kLimit);
    std::string digits = std::to_string(value % kRange);
    digits.insert(0, kDigits - digits.size(), '0');
    return digits;
}

std::string PairingCodes::randomLinkSecret() {
    std::array<std::uint8_t, kLinkSecretBytes> link{};
    random_.fill(link);
    return base64UrlEncode(link);
}

PairingCodes::Code PairingCodes::issue() {
    Code code{randomDigits(), randomLinkSecret(), clock_.now() + limits_.lifetime};
    std::lock_guard lock(mutex_);
    withdrawn_ = false;
    wrongInTotal_ = 0;
    peers_.clear();
    open_.push_back(code);
    return code;
}

PairingCodes::Result PairingCodes::redeem(std::string_view code, const std::string& peer) {
    std::function<void(const std::string&, bool)> lockoutListener;
    bool everyone = false;
    Result result;
    {
        std::lock_guard lock(mutex_);
        const auto now = clock_.now();
        std::erase_if(open_, [&](const Code& c) { return !(now < c.expiry) && c.digits != code; });
        if (withdrawn_) {
            return {Outcome::withdrawn, {}};
        }
        Peer& state = peers_[peer];
        if (state.wrong >= limits_.wrongPerPeer) {
            return {Outcome::lockedOut, {}};
        }
        if (now < state.nextTry) {
            // Not counted: waiting out the delay is the only way on.
            return {Outcome::tooSoon,
                    std::chrono::ceil<std::chrono::milliseconds>(state.nextTry - now)};
        }
        auto match = open_.end();
        for (auto it = open_.begin(); it != open_.end(); ++it) {
            if (constantTimeEquals(it->digits, code)) {
                match = it;
            }
        }
        if (match != open_.end() && now < match->expiry) {
            open_.erase(match);
            peers_.erase(peer);
            return {Outcome::accepted, {}};
        }
        result.outcome = match != open_.end() ? Outcome::expired : Outcome::wrong;
        if (match != open_.end()) {
            open_.erase(match);
        }
        ++state.wrong;
        ++wrongInTotal_;
        auto delay = limits_.firstDelay;
        for (int i = 1; i < state.wrong && delay < limits_.maxDelay; ++i) {
            delay *= 2;
        }
        state.nextTry = now + std::min(delay, limits_.maxDelay);
        if (wrongInTotal_ >= limits_.wrongInTotal) {
            withdrawn_ = true;
            everyone = true;  // the codes' links stay usable
        } else if (state.wrong >= limits_.wrongPerPeer) {
            result.outcome = Outcome::lockedOut;
        }
        if (everyone || result.outcome == Outcome::lockedOut) {
            lockoutListener = onLockout_;
        }
        if (everyone) {
            result.outcome = Outcome::withdrawn;
        }
    }
    if (lockoutListener) {
        lockoutListener(peer, everyone);
    }
    return result;
}

bool PairingCodes::redeemLink(std::string_view secret) {
    if (secret.empty()) {
        return false;
    }
    std::lock_guard lock(mutex_);
    const auto now = clock_.now();
    auto match = open_.end();
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (constantTimeEquals(it->linkSecret, secret)) {
            match = it;
        }
    }
    if (match == open_.end() || !(now < match->expiry)) {
        return false;
    }
    open_.erase(match);
    return true;
}

std::string PairingCodes::issueMove(const std::string& deviceId) {
    Move move{randomLinkSecret(), deviceId, clock_.now() + limits_.lifetime};
    std::lock_guard lock(mutex_);
    const auto now = clock_.now();
    std::erase_if(moves_,
                  [&](const Move& m) { return m.deviceId == deviceId || !(now < m.expiry); });
    moves_.push_back(move);
    return move.secret;
}

std::optional<std::string> PairingCodes::redeemMove(std::string_view secret) {
    if (secret.empty()) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    const auto now = clock_.now();
    auto match = moves_.end();
    for (auto it = moves_.begin(); it != moves_.end(); ++it) {
        if (constantTimeEquals(it->secret, secret)) {
            match = it;
        }
    }
    if (match == moves_.end()) {
        return std::nullopt;
    }
    std::optional<std::string> deviceId;
    if (now < match->expiry) {
        deviceId = match->deviceId;
    }
    moves_.erase(match);
    return deviceId;
}

std::string PairingCodes::peerKey(std::string_view address) {
    boost::system::error_code ec;
    auto parsed = boost::asio::ip::make_address(std::string(address), ec);
    if (ec) {
        return std::string(address);
    }
    if (parsed.is_v6() && parsed.to_v6().is_v4_mapped()) {
        parsed = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, parsed.to_v6());
    }
    if (parsed.is_v4()) {
        return parsed.to_string();
    }
    auto bytes = parsed.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

void PairingCodes::setLockoutListener(std::function<void(const std::string&, bool)> listener) {
    std::lock_guard lock(mutex_);
    onLockout_ = std::move(listener);
}

std::string describe(const PairingCodes::Result& result) {
    switch (result.outcome) {
        case PairingCodes::Outcome::accepted:
            return "Paired";
        case PairingCodes::Outcome::wrong:
            return "That code is not right. Check the code shown on your computer.";
        case PairingCodes::Outcome::expired:
            return "That code has expired. Ask your computer for a new one.";
        case PairingCodes::Outcome::tooSoon: {
            const auto seconds = (result.wait.count() + 999) / 1000;
            return "Wait a moment before the next code. Try again in " + std::to_string(seconds) +
                   (seconds == 1 ? " second." : " seconds.");
        }
        case PairingCodes::Outcome::lockedOut:
            return "Too many wrong codes from this device. Ask your computer for a new code.";
        case PairingCodes::Outcome::withdrawn:
            return "Too many wrong codes were tried. Ask your computer for a new code, or scan its "
                   "QR code.";
    }
    return "";
}

}  // namespace quindle
