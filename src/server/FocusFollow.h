#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/ConfigManager.h"

namespace quindle {

/// @brief The application in front and the connections that follow it: each follower is sent
/// {"type":"focusedApp","appId","profileId"} on every change of application, the profile being
/// the first whose "apps" names it (null when none does). Only the app id is ever sent, never
/// a window title. Also remembers the app ids seen lately, in memory only, for the editor.
///
/// Any thread: the focus arrives on the main queue, followers come and go on the connections'
/// threads; pushes go through each connection's push channel.
class FocusFollow {
  public:
    using Push = std::function<void(std::shared_ptr<const std::string>)>;

    /// @p profiles reads the current deck; @p recentLimit: how many app ids recentApps() keeps.
    explicit FocusFollow(ConfigManager& profiles, std::size_t recentLimit = 20);

    /// The application in front is now @p appId (empty: none); @p unavailable, when not
    /// empty, says why the focus cannot be followed (sent to the followers as it is).
    void focused(std::string appId, std::string unavailable = {});
    /// @p clientId follows the focus: it is sent the current application at once.
    void follow(const std::string& clientId, Push push);
    /// @p clientId stops following (also when its connection closes); unknown ids are ignored.
    void unfollow(const std::string& clientId);
    /// The profiles' apps changed: every follower is told which profile claims the current
    /// application now.
    void deckChanged();

    /// The app ids seen lately, the latest first, each once (compared without case).
    [[nodiscard]] std::vector<std::string> recentApps() const;
    [[nodiscard]] std::size_t followerCount() const;

  private:
    /// The message for the current application (lock held).
    std::shared_ptr<const std::string> messageLocked() const;

    ConfigManager& profiles_;
    const std::size_t recentLimit_;
    mutable std::mutex mutex_;
    std::string appId_;
    std::string unavailable_;
    std::deque<std::string> recent_;
    std::map<std::string, Push> followers_;
};

}  // namespace quindle
