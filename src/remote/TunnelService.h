#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/SecureRandom.h"

namespace quindle {

/// @brief Remote access: the access token that guards requests from outside the local network,
/// and the public address of the tunnel.
///
/// Token and expiry change only on the main queue and are swapped as one unit, so
/// validateToken() may run on any thread and always sees a matching pair. The token lives only
/// in memory and is never logged.
class TunnelService {
public:
    TunnelService(MainQueue& mainQueue, const Clock& clock = SystemClock::instance(),
                  SecureRandom& random = systemSecureRandom());

    /// Draws a new token now and publishes it, valid for 24 hours, on the main queue.
    void regenerateToken();

    /// True when @p token equals the current token and the current time is before its expiry.
    bool validateToken(std::optional<std::string_view> token) const;

    /// The tunnel address followed by "?t=" and the token, when both exist.
    std::optional<std::string> authenticatedURL() const;

    std::optional<std::string> currentToken() const;
    std::optional<Clock::TimePoint> tokenExpiry() const;

    std::optional<std::string> tunnelURL() const;
    /// Main queue only.
    void setTunnelURL(std::optional<std::string> url);

private:
    struct TokenState {
        std::string token;
        Clock::TimePoint expiry;
    };
    std::shared_ptr<const TokenState> tokenState() const;

    MainQueue& mainQueue_;
    const Clock& clock_;
    SecureRandom& random_;
    mutable std::mutex mutex_;
    std::shared_ptr<const TokenState> token_;
    std::optional<std::string> tunnelURL_;
};

}  // namespace quindle
