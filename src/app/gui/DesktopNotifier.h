#pragma once

#include <QString>
#include <functional>

namespace quindle {

/// @brief Sends notifications through the desktop's notification service
/// (org.freedesktop.Notifications on the session bus). GUI thread only.
class DesktopNotifier {
  public:
    /// @param enabled read at every notification (the "Show Notifications" setting).
    explicit DesktopNotifier(std::function<bool()> enabled);

    /// Shows @p title and @p body; false when notifications are switched off or no service
    /// took it (no session bus, no notification daemon).
    bool notify(const QString& title, const QString& body);

  private:
    std::function<bool()> enabled_;
};

}  // namespace quindle
