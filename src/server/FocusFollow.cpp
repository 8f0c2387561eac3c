#include "server/FocusFollow.h"

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <utility>

#include "model/ProfileApps.h"

namespace quindle {

FocusFollow::FocusFollow(ConfigManager& profiles, std::size_t recentLimit)
    : profiles_(profiles), recentLimit_(recentLimit) {}

void FocusFollow::focused(std::string appId, std::string unavailable) {
    std::vector<Push> pushes;
    std::shared_ptr<const std::string> message;
    {
        std::lock_guard lock(mutex_);
        if (!appId.empty()) {
            std::erase_if(recent_, [&](const std::string& seen) { return sameAppId(seen, appId); });
            recent_.push_front(appId);
            while (recent_.size() > recentLimit_) {
                recent_.pop_back();
            }
        }
        if (appId == appId_ && unavailable == unavailable_) {
            return;
        }
        appId_ = std::move(appId);
        unavailable_ = std::move(unavailable);
        message = messageLocked();
        for (const auto& [id, push] : followers_) {
            pushes.push_back(push);
        }
    }
    // Pushed outside the lock: a push only posts to the connection's thread, but never under
    // a lock its caller might take.
    for (const auto& push : pushes) {
        push(message);
    }
}

void FocusFollow::follow(const std::string& clientId, Push push) {
    std::shared_ptr<const std::string> message;
    {
        std::lock_guard lock(mutex_);
        followers_[clientId] = push;
        message = messageLocked();
    }
    push(message);
}

void FocusFollow::unfollow(const std::string& clientId) {
    std::lock_guard lock(mutex_);
    followers_.erase(clientId);
}

void FocusFollow::deckChanged() {
    std::vector<Push> pushes;
    std::shared_ptr<const std::string> message;
    {
        std::lock_guard lock(mutex_);
        if (followers_.empty()) {
            return;
        }
        message = messageLocked();
        for (const auto& [id, push] : followers_) {
            pushes.push_back(push);
        }
    }
    for (const auto& push : pushes) {
        push(message);
    }
}

std::vector<std::string> FocusFollow::recentApps() const {
    std::lock_guard lock(mutex_);
    return {recent_.begin(), recent_.end()};
}

std::size_t FocusFollow::followerCount() const {
    std::lock_guard lock(mutex_);
    return followers_.size();
}

std::shared_ptr<const std::string> FocusFollow::messageLocked() const {
    boost::json::object message;
    message["type"] = "focusedApp";
    message["appId"] = appId_;
    const auto profiles = profiles_.profilesSnapshot();
    const Profile* claiming = profiles ? profileClaiming(*profiles, appId_) : nullptr;
    if (claiming != nullptr) {
        message["profileId"] = claiming->id;
    } else {
        message["profileId"] = nullptr;
    }
    if (!unavailable_.empty()) {
        message["unavailable"] = unavailable_;
    }
    return std::make_shared<const std::string>(boost::json::serialize(message));
}

}  // namespace quindle
