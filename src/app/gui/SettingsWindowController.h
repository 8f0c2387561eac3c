#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

#include "app/gui/ShellServices.h"

class QTabWidget;

namespace quindle {

/// @brief The settings window: a header with a close button over the General, Cloud, AI and
/// About tabs, 500 by 400. Closing hides it; the next opening builds a fresh one from the
/// stored settings.
class SettingsView : public QWidget {
    Q_OBJECT
  public:
    SettingsView(const ShellServices& services, QWidget* parent = nullptr);
    QTabWidget* tabs() const { return tabs_; }

  private:
    QTabWidget* tabs_ = nullptr;
};

/// @brief Opens the settings window. GUI thread only; configure() before the first use.
class SettingsWindowController {
  public:
    static SettingsWindowController& shared();

    void configure(const ShellServices& services) { services_.emplace(services); }
    void showSettings();
    QWidget* settingsWindow() const { return settingsWindow_; }

  private:
    std::optional<ShellServices> services_;
    QPointer<QWidget> settingsWindow_;
};

}  // namespace quindle
