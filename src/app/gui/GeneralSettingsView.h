#pragma once

#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "app/gui/DesktopOpen.h"

namespace quindle {

class AppState;
class ConfigManager;

/// @brief The General tab: server port, launch at login, notifications, input (the backend
/// and its state, the "Use uinput" switch, "Ask again"), and where the configuration lives.
/// Every edit is saved at once; the port when its editing is finished, with an offer to
/// restart the server on it. GUI thread only.
class GeneralSettingsView : public QWidget {
    Q_OBJECT
  public:
    /// The running server, for the port row (left out without them).
    struct Server {
        std::function<int()> listeningPort;
        std::function<std::optional<std::string>()> restartServer;
    };

    /// @param openUrl how folders are opened (the desktop's file manager by default).
    /// @param appState the input row's source; without it the row is left out.
    /// @param requirePairing, setRequirePairing read and switch device pairing (the switch
    /// is left out without them).
    GeneralSettingsView(ConfigManager& config, UrlOpener openUrl = {}, QWidget* parent = nullptr,
                        AppState* appState = nullptr, std::function<bool()> requirePairing = {},
                        std::function<void(bool)> setRequirePairing = {}, Server server = {});

    /// The configuration folder as shown: the home folder written as "~".
    static QString displayPath(const QString& path, const QString& home);
};

/// @brief The About tab, with a "Check for Updates..." button when @p checkForUpdates is set.
class AboutView : public QWidget {
    Q_OBJECT
  public:
    explicit AboutView(std::function<void()> checkForUpdates = {}, QWidget* parent = nullptr);
};

}  // namespace quindle
