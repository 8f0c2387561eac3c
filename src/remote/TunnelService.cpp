#include "remote/TunnelService.h"

#include "platform/Log.h"
#include "remote/AccessToken.h"

namespace quindle {

TunnelService::TunnelService(MainQueue& mainQueue, const Clock& clock, SecureRandom& random)
    : mainQueue_(mainQueue), clock_(clock), random_(random) {}

void TunnelService::regenerateToken() {
    std::string token = generateAccessToken(random_);
    mainQueue_.post([this, token = std::move(token)]() mutable {
        auto state = std::make_shared<const TokenState>(
            TokenState{std::move(token), clock_.now() + kAccessTokenLifetime});
        std::lock_guard lock(mutex_);
        token_ = std::move(state);
    });
    logLine("Generated new access token");
}

std::shared_ptr<const TunnelService::TokenState> TunnelService::tokenState() const {
    std::lock_guard lock(mutex_);
    return token_;
}

bool TunnelService::validateToken(std::optional<std::string_view> token) const {
    const auto state = tokenState();
    if (!token || !state) {
        return false;
    }
    return constantTimeEquals(*token, state->token) && clock_.now() < state->expiry;
}

std::optional<std::string> TunnelService::authenticatedURL() const {
    const auto state = tokenState();
    std::lock_guard lock(mutex_);
    if (!tunnelURL_ || !state) {
        return std::nullopt;
    }
    return *tunnelURL_ + "?t=" + state->token;
}

std::optional<std::string> TunnelService::currentToken() const {
    if (auto state = tokenState()) {
        return state->token;
    }
    return std::nullopt;
}

std::optional<Clock::TimePoint> TunnelService::tokenExpiry() const {
    if (auto state = tokenState()) {
        return state->expiry;
    }
    return std::nullopt;
}

std::optional<std::string> TunnelService::tunnelURL() const {
    std::lock_guard lock(mutex_);
    return tunnelURL_;
}

void TunnelService::setTunnelURL(std::optional<std::string> url) {
    std::lock_guard lock(mutex_);
    tunnelURL_ = std::move(url);
}

}  // namespace quindle
