/*
 * Builds the General settings tab and the About page. GeneralSettingsView reads the settings once
 * and writes each control's change back through updateSettings, with extra work where a setting
 * acts elsewhere. The port offers a restart row, Launch at Login writes the autostart entry, the
 * input options ask AppState to check again, and Open Config Folder falls back to copying the
 * path. Optional parts appear only when their inputs are given. AboutView shows the name, version
 * and documentation link, plus an update button when a callback is given.
 */
#include "app/gui/GeneralSettingsView.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppState.h"
#include "app/LaunchAtLogin.h"
#include "app/Version.h"
#include "app/gui/Appearance.h"
#include "model/ConfigManager.h"
#include "platform/Log.h"

#ifndef QUINDLE_DOCUMENTATION_URL
// Used only when the build defines no documentation address; the About link then opens this local
// file.
#define QUINDLE_DOCUMENTATION_URL "file:///usr/share/doc/quindle/README.md"
#endif

namespace quindle {

// The home prefix becomes ~ only at a path boundary. With home /home/u, /home/u/.config/q gives
// ~/.config/q and /home/u gives ~, but /home/ux stays as it is. An empty home changes nothing.
QString GeneralSettingsView::displayPath(const QString& path, const QString& home) {
    if (!home.isEmpty() && (path == home || path.startsWith(home + QLatin1Char('/')))) {
        return QStringLiteral("~") + path.mid(home.size());
    }
    return path;
}

GeneralSettingsView::GeneralSettingsView(ConfigManager& config, UrlOpener openUrl, QWidget* parent,
                                         AppState* appState, std::function<bool()> requirePairing,
                                         std::function<void(bool)> setRequirePairing,
                                         Server running)
    : QWidget(parent) {
    // An empty opener falls back to xdg-open, so Open Config Folder always has something to call.
    if (!openUrl) {
        openUrl = desktopOpener();
    }
    setObjectName(QStringLiteral("GeneralSettingsView"));
    // The controls show the settings as loaded here; they do not follow later changes made
    // elsewhere.
    const AppSettings settings = config.loadSettings();
    auto* layout = new QVBoxLayout(this);

    auto* server = new QGroupBox(QStringLiteral("Server Settings"), this);
    auto* serverLayout = new QVBoxLayout(server);
    auto* portRow = new QHBoxLayout();
    portRow->addWidget(new QLabel(QStringLiteral("Server Port"), server));
    portRow->addStretch();
    auto* port = new QLineEdit(server);
    port->setObjectName(QStringLiteral("serverPort"));
    port->setPlaceholderText(QStringLiteral("Port"));
    port->setFixedWidth(80);
    // The validator accepts only 1 to 65535. The handler below also checks hasAcceptableInput, so
    // an empty field or 0 is never saved.
    port->setValidator(new QIntValidator(1, 65535, port));
    port->setText(QString::number(settings.serverPort));
    portRow->addWidget(port);
    serverLayout->addLayout(portRow);
    // Until the server restarts it keeps the old port; this row says so and offers it.
    auto* restartRow = new QWidget(server);
    restartRow->setObjectName(QStringLiteral("portRestartRow"));
    auto* restartLayout = new QHBoxLayout(restartRow);
    restartLayout->setContentsMargins(0, 0, 0, 0);
    auto* restartText = new QLabel(restartRow);
    restartText->setObjectName(QStringLiteral("portRestartText"));
    restartText->setWordWrap(true);
    restartText->setStyleSheet(QStringLiteral("font-size: 8pt;"));
    restartLayout->addWidget(restartText, 1);
    auto* restart = new QPushButton(QStringLiteral("Restart Server"), restartRow);
    restart->setObjectName(QStringLiteral("restartServerButton"));
    restartLayout->addWidget(restart);
    // The row stays hidden until the saved port differs from the one in use or a restart fails.
    restartRow->hide();
    serverLayout->addWidget(restartRow);
    auto* launch = new QCheckBox(QStringLiteral("Launch at Login"), server);
    launch->setObjectName(QStringLiteral("launchAtLogin"));
    launch->setChecked(settings.launchAtLogin);
    serverLayout->addWidget(launch);
    auto* notify = new QCheckBox(QStringLiteral("Show Notifications"), server);
    notify->setObjectName(QStringLiteral("showNotifications"));
    notify->setChecked(settings.showNotifications);
    serverLayout->addWidget(notify);
    // The checkbox appears only when both the reading and the writing function exist. It saves
    // through setRequirePairing rather than ConfigManager, and the warning is visible exactly
    // while pairing is off.
    if (requirePairing && setRequirePairing) {
        auto* pairing = new QCheckBox(QStringLiteral("Require Pairing for Every Device"), server);
        pairing->setObjectName(QStringLiteral("requirePairing"));
        pairing->setChecked(requirePairing());
        auto* warning = new QLabel(
            QStringLiteral("Off: anyone on this computer or your local network (other users, "
                           "containers, a café's Wi-Fi) can press your buttons, and buttons can "
                           "run commands as you."),
            server);
        warning->setObjectName(QStringLiteral("requirePairingWarning"));
        warning->setWordWrap(true);
        warning->setStyleSheet(QStringLiteral("font-size: 8pt; color: #ef4444;"));
        warning->setVisible(!pairing->isChecked());
        serverLayout->addWidget(pairing);
        serverLayout->addWidget(warning);
        connect(pairing, &QCheckBox::toggled, this, [setRequirePairing, warning](bool on) {
            setRequirePairing(on);
            warning->setVisible(!on);
        });
    }
    auto* https = new QCheckBox(QStringLiteral("Require https on the Local Network"), server);
    https->setObjectName(QStringLiteral("lanHttpsRequired"));
    https->setChecked(settings.lanHttpsRequired);
    auto* httpsNote = new QLabel(
        QStringLiteral("Other devices then reach the deck only over https, once they trust this "
                       "computer's certificate authority (/ca.crt, or /ca.mobileconfig on an "
                       "iPhone). This computer's own browser keeps using http://localhost."),
        server);
    httpsNote->setObjectName(QStringLiteral("lanHttpsNote"));
    httpsNote->setWordWrap(true);
    httpsNote->setStyleSheet(QStringLiteral("font-size: 8pt;"));
    serverLayout->addWidget(https);
    serverLayout->addWidget(httpsNote);
    // config is captured by reference here and in the other handlers, so it must outlive this
    // widget.
    connect(https, &QCheckBox::toggled, this, [&config](bool on) {
        config.updateSettings([on](AppSettings& s) { s.lanHttpsRequired = on; });
    });
    layout->addWidget(server);

    // Without an AppState, the whole Input box, including its uinput and recording options, is
    // left out.
    if (appState) {
        auto* inputBox = new QGroupBox(QStringLiteral("Input"), this);
        auto* inputLayout = new QVBoxLayout(inputBox);
        auto* stateRow = new QHBoxLayout();
        stateRow->addWidget(new QLabel(QStringLiteral("Input"), inputBox));
        stateRow->addStretch();
        auto* state = new QLabel(inputBox);
        state->setObjectName(QStringLiteral("inputStatus"));
        state->setWordWrap(true);
        stateRow->addWidget(state);
        inputLayout->addLayout(stateRow);
        auto* focusRow = new QHBoxLayout();
        focusRow->addWidget(new QLabel(QStringLiteral("Follow the app in front"), inputBox));
        focusRow->addStretch();
        auto* focus = new QLabel(QString::fromStdString(appState->focus()), inputBox);
        focus->setObjectName(QStringLiteral("focusBackend"));
        focus->setWordWrap(true);
        focusRow->addWidget(focus);
        inputLayout->addLayout(focusRow);
        auto* uinput = new QCheckBox(QStringLiteral("Use uinput"), inputBox);
        uinput->setObjectName(QStringLiteral("useUinput"));
        uinput->setToolTip(QStringLiteral(
            "Send keys through a virtual keyboard device: no permission dialog, works on any "
            "desktop. Needs the udev rule that comes with Quindle."));
        uinput->setChecked(settings.useUinput);
        inputLayout->addWidget(uinput);
        auto* recordDevices = new QCheckBox(QStringLiteral("Record from input devices"), inputBox);
        recordDevices->setObjectName(QStringLiteral("recordFromInputDevices"));
        recordDevices->setToolTip(QStringLiteral(
            "Record macros on Wayland by reading the keyboards and mice under /dev/input while "
            "a recording runs. Your user must be in the input group. Clicks are replayed where "
            "the pointer is."));
        recordDevices->setChecked(settings.recordFromInputDevices);
        inputLayout->addWidget(recordDevices);
        auto* ask = new QPushButton(QStringLiteral("Ask again"), inputBox);
        ask->setObjectName(QStringLiteral("askInputAgain"));
        inputLayout->addWidget(ask, 0, Qt::AlignLeft);
        layout->addWidget(inputBox);

        // The observer is registered with no matching removal. The QPointer guard lets it run
        // safely after the label is destroyed.
        QPointer<QLabel> label(state);
        const auto show = [label, appState] {
            if (label) {
                label->setText(QString::fromStdString(describe(appState->input())));
            }
        };
        show();
        appState->observe(show);
        connect(uinput, &QCheckBox::toggled, this, [&config, appState](bool on) {
            config.updateSettings([on](AppSettings& s) { s.useUinput = on; });
            appState->askInputAgain();  // another backend may apply now
        });
        connect(ask, &QPushButton::clicked, this, [appState] { appState->askInputAgain(); });
        connect(recordDevices, &QCheckBox::toggled, this, [&config, appState](bool on) {
            config.updateSettings([on](AppSettings& s) { s.recordFromInputDevices = on; });
            appState->recheckRecorder();
        });
    }

    auto* dataBox = new QGroupBox(QStringLiteral("Data"), this);
    auto* dataLayout = new QVBoxLayout(dataBox);
    auto* locationRow = new QHBoxLayout();
    locationRow->addWidget(new QLabel(QStringLiteral("Configuration Location"), dataBox));
    locationRow->addStretch();
    // The full path is kept for opening; only the label shows the ~ form.
    const QString folder = QString::fromStdString(config.directory().string());
    auto* location = new QLabel(displayPath(folder, QDir::homePath()), dataBox);
    location->setObjectName(QStringLiteral("configLocation"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(8);
    location->setFont(mono);
    makeSecondary(location);
    locationRow->addWidget(location);
    dataLayout->addLayout(locationRow);
    auto* open = new QPushButton(QStringLiteral("Open Config Folder"), dataBox);
    open->setObjectName(QStringLiteral("openConfigFolder"));
    dataLayout->addWidget(open, 0, Qt::AlignLeft);
    auto* openNotice = new QLabel(dataBox);
    openNotice->setObjectName(QStringLiteral("openFolderNotice"));
    openNotice->setWordWrap(true);
    // The notice stays hidden until an open fails. Each click hides it again before trying.
    openNotice->hide();
    dataLayout->addWidget(openNotice);
    layout->addWidget(dataBox);
    layout->addStretch();

    // Saved when the editing is finished (Return, or the focus leaves), not at every digit:
    // 8, 80 and 808 are not the port being typed.
    const auto showRestart = [&config, running, restartRow,
                              restartText](const std::optional<std::string>& failure) {
        // inUse is 0 when there is no listeningPort function. The row shows only if a restart
        // function exists and either the restart failed or the server listens on another port. For
        // example, listening on 8080 with 9090 saved shows "still listens on port 8080 ... use
        // port 9090".
        const int inUse = running.listeningPort ? running.listeningPort() : 0;
        const int wanted = config.serverPort();
        if (failure) {
            restartText->setText(QString::fromStdString(*failure) +
                                 QStringLiteral(". Choose another port."));
        } else {
            restartText->setText(
                QStringLiteral("Quindle still listens on port %1. Restart the server to use "
                               "port %2; connected phones reconnect by themselves.")
                    .arg(inUse)
                    .arg(wanted));
        }
        restartRow->setVisible(running.restartServer &&
                               (failure || (inUse != 0 && inUse != wanted)));
    };
    // The port is saved only when it differs, but the row is recomputed either way, so typing the
    // port in use again hides it.
    connect(port, &QLineEdit::editingFinished, this, [&config, port, showRestart] {
        if (!port->hasAcceptableInput()) {
            return;
        }
        const int value = port->text().toInt();
        if (value != config.serverPort()) {
            config.updateSettings([value](AppSettings& s) { s.serverPort = value; });
        }
        showRestart(std::nullopt);
    });
    connect(restart, &QPushButton::clicked, this,
            [running, showRestart] { showRestart(running.restartServer()); });
    connect(launch, &QCheckBox::toggled, this, [&config](bool on) {
        config.updateSettings([on](AppSettings& s) { s.launchAtLogin = on; });
        // The setting is saved even when writing the autostart entry fails; that error is only
        // logged.
        if (const auto ec = setLaunchAtLogin(on, autostartEntryPath(),
                                             launcherExecutable(currentExecutable()))) {
            logLine("Launch at Login: " + ec.message());
        }
    });
    connect(notify, &QCheckBox::toggled, this, [&config](bool on) {
        config.updateSettings([on](AppSettings& s) { s.showNotifications = on; });
    });
    // this serves as the context, so if the tab is destroyed before the opener answers, no notice
    // is shown.
    connect(open, &QPushButton::clicked, this, [this, folder, openUrl, openNotice] {
        openNotice->hide();
        openOrCopy(openUrl, QUrl::fromLocalFile(folder), this,
                   [openNotice](const QString& message) {
                       openNotice->setText(message);
                       openNotice->show();
                   });
    });
}

AboutView::AboutView(std::function<void()> checkForUpdates, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AboutView"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->addStretch();
    auto* name = new QLabel(QStringLiteral("Quindle"), this);
    QFont title = name->font();
    title.setPointSize(title.pointSize() + 8);
    name->setFont(title);
    auto* version =
        new QLabel(QStringLiteral("Version %1").arg(QString::fromLatin1(kVersion)), this);
    version->setObjectName(QStringLiteral("version"));
    makeSecondary(version);
    auto* tagline = new QLabel(
        QStringLiteral(
            "Phones and browsers as a deck of buttons: a control system for Linux desktops"),
        this);
    tagline->setObjectName(QStringLiteral("tagline"));
    tagline->setWordWrap(true);
    tagline->setStyleSheet(QStringLiteral("font-size: 8pt;"));
    makeSecondary(tagline);
    auto* link = new QLabel(QStringLiteral("<a href=\"%1\">Documentation</a>")
                                .arg(QStringLiteral(QUINDLE_DOCUMENTATION_URL)),
                            this);
    link->setObjectName(QStringLiteral("documentation"));
    link->setOpenExternalLinks(true);
    link->setStyleSheet(QStringLiteral("font-size: 8pt;"));
    // All four labels are centred and stacked between two stretches, so the block sits in the
    // middle vertically.
    for (QLabel* label : {name, version, tagline, link}) {
        label->setAlignment(Qt::AlignHCenter);
        layout->addWidget(label);
    }
    // The update button appears only when a callback is given.
    if (checkForUpdates) {
        auto* check = new QPushButton(QStringLiteral("Check for Updates..."), this);
        check->setObjectName(QStringLiteral("checkForUpdates"));
        connect(check, &QPushButton::clicked, this, [checkForUpdates] { checkForUpdates(); });
        layout->addWidget(check, 0, Qt::AlignHCenter);
    }
    layout->addStretch();
}

}  // namespace quindle
