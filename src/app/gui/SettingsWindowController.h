#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "app/gui/ShellServices.h"

class QTabWidget;

namespace quindle {

/// @brief The settings window: the General, Devices, Cloud, AI and About tabs in an ordinary
/// resizable window that Esc and Ctrl+W close. Closing hides it; the next opening builds a
/// fresh one from the stored settings.
class SettingsView : public QWidget {
    Q_OBJECT
  public:
    /// @param checkForUpdates the About tab's command; unset when updates come from the
    /// package manager (the button is left out).
    SettingsView(const ShellServices& services, std::function<void()> checkForUpdates,
                 QWidget* parent = nullptr);
    QTabWidget* tabs() const { return tabs_; }

  private:
    QTabWidget* tabs_ = nullptr;
};

/// @brief Opens the settings window, one at a time. GUI thread only; @p services must
/// outlive it.
class SettingsWindowController {
  public:
    SettingsWindowController(ShellServices services, std::function<void()> checkForUpdates);
    ~SettingsWindowController();

    void showSettings();
    QWidget* settingsWindow() const { return settingsWindow_; }

  private:
    ShellServices services_;
    std::function<void()> checkForUpdates_;
    QPointer<QWidget> settingsWindow_;
};

}  // namespace quindle
