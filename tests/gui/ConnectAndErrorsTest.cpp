/*
 * Exercises the tray panel's phone-connect view, its server and opener error rows, the port field
 * of the general settings, the settings window's keys and the cloud sign-in form. It also tests
 * the plain helpers for contrast, tool tip text and panel placement. The fixture gives the views
 * ShellServices whose addresses, pairing requirement and pairing codes come from fixture members,
 * so a test can change a member and call panelShown to make the panel read them again. QR images
 * are decoded with scanQR into the text a phone camera would read. The panel's commands are
 * lambdas that count their calls or return scripted failures.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include "QRScan.h"
#include "SystemParts.h"
#include "TempDir.h"
#include "app/AppState.h"
#include "app/gui/Appearance.h"
#include "app/gui/CloudLoginView.h"
#include "app/gui/ConnectPhoneView.h"
#include "app/gui/CopyButton.h"
#include "app/gui/DesktopOpen.h"
#include "app/gui/GeneralSettingsView.h"
#include "app/gui/NoticeRow.h"
#include "app/gui/QtMainQueue.h"
#include "app/gui/SettingsWindowController.h"
#include "app/gui/TrayApp.h"
#include "app/gui/TrayPanel.h"
#include "cloud/CloudSyncService.h"
#include "model/ConfigManager.h"
#include "platform/HttpClient.h"
#include "remote/PairingCodes.h"
#include "remote/RemoteTestSupport.h"
#include "remote/TunnelService.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

// Folder of helper programs, set by the build through QUINDLE_FIXTURES_DIR. The opener test runs
// one of them as the program that opens links.
const std::string kFixtures = QUINDLE_FIXTURES_DIR;

class ConnectAndErrorsTest : public ::testing::Test {
  protected:
    // Finds a widget by object name under parent. A missing name records a non-fatal failure that
    // names it, and the result is null.
    template <typename T = QWidget>
    static T* child(QWidget* parent, const char* name) {
        auto* found = parent->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // isHidden ignores the parents, so the check works on views that are not on screen.
    static bool shown(QWidget* parent, const char* name) {
        return !child(parent, name)->isHidden();
    }

    /// What a phone camera reads from the QR image in @p label.
    std::string scan(QLabel* label) { return test::scanQR(label->pixmap(), dir / "qr.png"); }

    // Builds fresh ShellServices on each call. Its lambdas capture this and read the members only
    // when called, so changing requirePairing, addresses or others shows at the next panelShown
    // without building a new panel.
    ShellServices services() {
        ShellServices s{mainQueue,           config, appState, tunnel, cloud, systemParts.http(),
                        systemParts.tasks(), ""};
        s.pairingCodes = &codes;
        s.requirePairing = [this] { return requirePairing; };
        s.localAddresses = [this] { return addresses; };
        s.otherAddresses = [this] { return others; };
        return s;
    }

    test::TempDir dir;
    QtMainQueue mainQueue;
    ConfigManager config{dir / "config", systemParts.tasks()};
    AppState appState;
    TunnelService tunnel{mainQueue, test::tunnelSetup(systemParts), SystemClock::instance(),
                         systemParts.random()};
    CloudSyncService cloud{config, mainQueue, systemParts.http(), systemParts.tasks()};
    PairingCodes codes{SystemClock::instance(), systemParts.random()};
    bool requirePairing = true;
    // Addresses from the documentation ranges. The first one listed is the address the QR code
    // carries. others holds an address followed by its interface name, which must be listed apart
    // and kept out of the QR.
    std::vector<std::string> addresses{"http://192.0.2.10:8765/", "http://198.51.100.7:8765/"};
    std::vector<std::string> others{"http://172.17.0.1:8765/ (docker0)"};
};

// The panel must list the addresses, encode a one-time pairing link in the QR and show a code of
// two three-digit groups. Copy must give brief feedback. Turning pairing off must make the QR the
// plain address, and an empty address list must replace the QR with a sentence.
TEST_F(ConnectAndErrorsTest, PanelShowsTheAddressesAndAQRThatPairsThePhone) {
    TrayPanel panel(services(), TrayPanel::Commands{});
    panel.panelShown();
    auto* connect = child<ConnectPhoneView>(&panel, "ConnectPhoneView");
    EXPECT_EQ(child<QLabel>(connect, "localAddresses")->text().toStdString(),
              "http://192.0.2.10:8765/\nhttp://198.51.100.7:8765/");
    // A bridge's address is listed apart with its interface, and never reaches the QR code.
    EXPECT_EQ(child<QLabel>(connect, "otherAddresses")->text().toStdString(),
              "Other addresses:\nhttp://172.17.0.1:8765/ (docker0)");
    EXPECT_TRUE(shown(connect, "otherAddresses"));

    // The QR holds a one-time pairing link the computer issued: the phone pairs with it. The
    // code typed instead is shown beside it.
    const std::string scanned = scan(child<QLabel>(connect, "localQRImage"));
    // The secret is taken as the 22 characters after the prefix. The equality below then proves
    // that the scanned text is exactly the prefix, the secret and the closing newline.
    const std::string prefix = "http://192.0.2.10:8765/pair#s=";
    ASSERT_EQ(scanned.rfind(prefix, 0), 0u) << scanned;
    const std::string secret = scanned.substr(prefix.size(), 22);
    EXPECT_EQ(scanned, prefix + secret + "\n");
    EXPECT_TRUE(QRegularExpression("<b>\\d{3} \\d{3}</b>")
                    .match(child<QLabel>(connect, "pairingCode")->text())
                    .hasMatch());
    // Redeeming proves the secret was issued by this PairingCodes object and is not merely well
    // formed.
    EXPECT_TRUE(codes.redeemLink(secret));

    // Every module is the same whole number of pixels: the image side is a multiple of the
    // module count (the symbol and its 4-module quiet zone on each side).
    const QPixmap pixmap = child<QLabel>(connect, "localQRImage")->pixmap();
    EXPECT_EQ(pixmap.width(), pixmap.height());
    // Tries every QR size from 21 modules up to 177 in steps of 4, each with 8 added for the quiet
    // zone. Example: a 290-pixel image passes with 29 modules of 10 pixels. A module narrower than
    // 2 pixels does not count.
    bool wholeModules = false;
    for (int modules = 21 + 8; modules <= 177 + 8; modules += 4) {
        wholeModules =
            wholeModules || (pixmap.width() % modules == 0 && pixmap.width() / modules >= 2);
    }
    EXPECT_TRUE(wholeModules) << pixmap.width();

    // Copy says "Copied" for a moment, then offers itself again.
    auto* copy = child<QPushButton>(connect, "copyLinkButton");
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), connect->link());
    EXPECT_EQ(copy->text(), "Copied");
    // Waits up to four times the feedback period for the button text to return.
    QTRY_COMPARE_WITH_TIMEOUT(copy->text(), QStringLiteral("Copy Link"), kCopiedFeedbackMs * 4);

    // Pairing off: the QR is the plain address. Not listening: no QR, a sentence instead.
    requirePairing = false;
    panel.panelShown();
    EXPECT_EQ(scan(child<QLabel>(connect, "localQRImage")), "http://192.0.2.10:8765/\n");
    addresses.clear();
    panel.panelShown();
    EXPECT_FALSE(shown(connect, "localQRImage"));
    EXPECT_TRUE(shown(connect, "connectUnavailable"));
}

// While secure is unset, the panel shows only the http pairing QR together with the authority
// fingerprint. Once secure names the second address, a trust QR points to that address's http
// /secure page and the pairing QR moves to https on the same address.
TEST_F(ConnectAndErrorsTest, WithHttpsRequiredTheQROpensHttpsBesideOneToTrustTheComputerFirst) {
    // The certificate covers only the second address.
    std::string secure;
    auto s = services();
    // The check inside proves that the panel asks with exactly the listening addresses, in order.
    s.secureAddress = [&](const std::vector<std::string>& offered) {
        EXPECT_EQ(offered, addresses);
        return secure;
    };
    s.authorityFingerprint = [] { return std::string("AB:CD:EF:01 23:45:67:89"); };
    TrayPanel panel(s, TrayPanel::Commands{});
    panel.panelShown();
    auto* connect = child<ConnectPhoneView>(&panel, "ConnectPhoneView");
    EXPECT_FALSE(shown(connect, "trustQRImage")) << "https only offered: one QR, over http";
    EXPECT_EQ(
        scan(child<QLabel>(connect, "localQRImage")).rfind("http://192.0.2.10:8765/pair#s=", 0),
        0u);
    EXPECT_TRUE(
        child<QLabel>(connect, "authorityFingerprint")->text().contains("AB:CD:EF:01 23:45:67:89"));

    secure = "https://198.51.100.7:8765/";
    panel.panelShown();
    EXPECT_TRUE(shown(connect, "trustQRImage"));
    EXPECT_EQ(child<QLabel>(connect, "trustTitle")->text(), "Trust this computer first");
    EXPECT_EQ(scan(child<QLabel>(connect, "trustQRImage")), "http://198.51.100.7:8765/secure\n");
    const std::string scanned = scan(child<QLabel>(connect, "localQRImage"));
    const std::string prefix = "https://198.51.100.7:8765/pair#s=";
    ASSERT_EQ(scanned.rfind(prefix, 0), 0u) << scanned;
    EXPECT_TRUE(codes.redeemLink(scanned.substr(prefix.size(), 22)));
}

// retryServer fails on its first call. On the second call it clears the failure and marks the
// server running, so the error row must survive the first retry and disappear after the second.
TEST_F(ConnectAndErrorsTest, ATakenPortShowsWhyWithRetryAndChangePort) {
    std::optional<std::string> failure =
        "Quindle could not listen on port 8765: Address already in use";
    bool running = false;
    int retries = 0;
    int settingsOpened = 0;
    TrayPanel::Commands commands;
    commands.serverStatus = [&] { return running; };
    commands.serverError = [&] { return failure; };
    commands.retryServer = [&]() -> std::optional<std::string> {
        ++retries;
        if (retries == 2) {
            failure.reset();
            running = true;
        }
        return failure;
    };
    commands.showSettings = [&] { ++settingsOpened; };
    TrayPanel panel(services(), commands);
    panel.panelShown();
    auto* row = child<NoticeRow>(&panel, "serverError");
    ASSERT_TRUE(shown(&panel, "serverError"));
    EXPECT_TRUE(row->message().contains("port 8765")) << row->message().toStdString();
    // The detail repeats the failure text exactly, while the message is the panel's own wording
    // and names the port.
    EXPECT_EQ(row->detail().toStdString(), *failure);
    EXPECT_EQ(child<QLabel>(&panel, "serverStatus")->text(), "Stopped");

    // Change Port only calls showSettings and does not retry.
    child<QPushButton>(row, "changePortButton")->click();
    EXPECT_EQ(settingsOpened, 1);
    child<QPushButton>(row, "retryServerButton")->click();
    EXPECT_EQ(retries, 1);
    EXPECT_TRUE(shown(&panel, "serverError"));  // still taken
    QApplication::processEvents();  // the pressed button goes only once its click is over
    child<QPushButton>(row, "retryServerButton")->click();
    EXPECT_EQ(retries, 2);
    EXPECT_FALSE(shown(&panel, "serverError"));
    EXPECT_EQ(child<QLabel>(&panel, "serverStatus")->text(), "Running");
}

// Two ways of opening fail: a helper program from the fixtures folder and an opener path that does
// not exist. Both must fall back to copying, the pairing link for the panel's dashboard row and
// the config folder path for the settings view, and each must show a notice.
TEST_F(ConnectAndErrorsTest, WithoutAHandlerTheLinkOrPathIsCopiedAndTheUserIsTold) {
    struct Case {
        const char* name;
        QString program;
    };
    for (const Case& c :
         {Case{"handler exits with 3", QString::fromStdString(kFixtures + "/no-url-handler")},
          Case{"no opener installed", QStringLiteral("/nonexistent/xdg-open")}}) {
        SCOPED_TRACE(c.name);
        // Clearing the clipboard for each case stops the checks from passing on text copied by the
        // previous case.
        QGuiApplication::clipboard()->clear();
        TrayPanel::Commands commands;
        commands.openUrl = desktopOpener(c.program);
        // The copied link is built from this port on localhost.
        commands.listeningPort = [] { return 8765; };
        TrayPanel panel(services(), commands);
        panel.panelShown();
        EXPECT_FALSE(shown(&panel, "openError"));
        child<QPushButton>(&panel, "dashboardButton")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(&panel, "openError"); }, 10000));
        EXPECT_TRUE(
            child<NoticeRow>(&panel, "openError")->message().contains("copied to the clipboard"));
        EXPECT_TRUE(
            QGuiApplication::clipboard()->text().startsWith("http://localhost:8765/pair#s="))
            << QGuiApplication::clipboard()->text().toStdString();

        GeneralSettingsView general(config, desktopOpener(c.program));
        child<QPushButton>(&general, "openConfigFolder")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(&general, "openFolderNotice"); }, 10000));
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), config.directory().string());
    }
}

// The port is saved only when editing finishes, not on each keystroke. The restart row then shows
// the old and new ports and keeps showing with the error text until a restart succeeds. The
// restart lambda moves listening to the saved port only when no failure is scripted.
TEST_F(ConnectAndErrorsTest, ThePortAppliesWhenEditingFinishesAndOffersARestart) {
    int listening = 8765;
    std::optional<std::string> restartFailure;
    int restarts = 0;
    GeneralSettingsView::Server server;
    server.listeningPort = [&] { return listening; };
    server.restartServer = [&]() -> std::optional<std::string> {
        ++restarts;
        if (!restartFailure) {
            listening = config.serverPort();
        }
        return restartFailure;
    };
    // The view gets only the server callbacks. It is shown so the field can take focus and receive
    // the key clicks.
    GeneralSettingsView view(config, {}, nullptr, nullptr, {}, {}, server);
    view.show();
    auto* port = child<QLineEdit>(&view, "serverPort");
    port->setFocus();
    // Selecting everything first makes the typed digits replace the 8765 already in the field.
    port->selectAll();
    // Typing passes through 8, 80 and 808 on the way to 8081: none of them is saved.
    for (const char* typed : {"8", "0", "8", "1"}) {
        QTest::keyClicks(port, typed);
        EXPECT_EQ(config.serverPort(), 8765) << port->text().toStdString();
    }
    EXPECT_FALSE(shown(&view, "portRestartRow"));
    QTest::keyClick(port, Qt::Key_Return);
    EXPECT_EQ(config.serverPort(), 8081);
    ASSERT_TRUE(shown(&view, "portRestartRow"));
    const QString text = child<QLabel>(&view, "portRestartText")->text();
    EXPECT_TRUE(text.contains("8765") && text.contains("8081")) << text.toStdString();

    restartFailure = "Quindle could not listen on port 8081: Address already in use";
    child<QPushButton>(&view, "restartServerButton")->click();
    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(shown(&view, "portRestartRow"));
    EXPECT_TRUE(child<QLabel>(&view, "portRestartText")->text().contains("Address already in use"));
    restartFailure.reset();
    child<QPushButton>(&view, "restartServerButton")->click();
    EXPECT_EQ(restarts, 2);
    EXPECT_EQ(listening, 8081);
    EXPECT_FALSE(shown(&view, "portRestartRow"));
}

// Checks secondary and error text on the style's standard palette and on the dark palette. Both
// must reach at least 4.5:1 against the window colour, and secondary text must also stay below the
// main text's ratio.
TEST(AppearanceTest, SecondaryAndErrorTextKeepFourAndAHalfToOneInLightAndDark) {
    struct Case {
        const char* name;
        QPalette palette;
    };
    for (const Case& c :
         {Case{"light", QApplication::style()->standardPalette()}, Case{"dark", darkPalette()}}) {
        SCOPED_TRACE(c.name);
        const QColor window = c.palette.color(QPalette::Window);
        const QColor text = c.palette.color(QPalette::WindowText);
        const QColor secondary = secondaryTextColour(c.palette);
        EXPECT_GE(contrastRatio(secondary, window), 4.5);
        // Quieter than the main text, or it would not read as secondary.
        EXPECT_LT(contrastRatio(secondary, window), contrastRatio(text, window));
        EXPECT_GE(contrastRatio(errorTextColour(c.palette), window), 4.5);
        // isDark must tell the two palettes apart and return true only for the dark one.
        EXPECT_EQ(isDark(c.palette), std::string(c.name) == "dark");

        // A label made secondary carries the colour in its palette.
        QLabel label;
        label.setPalette(c.palette);
        makeSecondary(&label);
        EXPECT_GE(contrastRatio(label.palette().color(QPalette::WindowText), window), 4.5);
    }
    // The references: black on white is 21:1, a colour on itself 1:1.
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(contrastRatio(QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77)), 1.0, 0.001);
}

// The arguments work as running, listening port, client count, port failure and configured port. A
// running server reports the listening port with a singular or plural client count. The configured
// port appears only in the failure message.
TEST(TrayToolTipTest, StatePortAndClientCount) {
    EXPECT_EQ(trayToolTip(true, 8765, 0, false, 8765).toStdString(),
              "Quindle: running on port 8765, 0 clients connected");
    EXPECT_EQ(trayToolTip(true, 8081, 1, false, 8081).toStdString(),
              "Quindle: running on port 8081, 1 client connected");
    // The port in use, not the one typed into the settings meanwhile.
    EXPECT_EQ(trayToolTip(true, 8765, 3, false, 9000).toStdString(),
              "Quindle: running on port 8765, 3 clients connected");
    EXPECT_EQ(trayToolTip(false, 0, 0, true, 8765).toStdString(),
              "Quindle: stopped, port 8765 is not available");
    EXPECT_EQ(trayToolTip(false, 0, 0, false, 8765).toStdString(), "Quindle: stopped");
}

// Each expected corner is for a 300 by 500 panel on a 1280 by 800 area, and the whole panel must
// also lie inside the area. Example: with no anchor and the cursor at (640, 100), the corner is
// (490, 104), which is 640 minus half the panel width and just below the cursor.
TEST(PanelPlacementTest, UnderTheIconOrAtTheCursorAlwaysOnTheScreen) {
    const QRect area(0, 0, 1280, 800);
    const QSize panel(300, 500);
    struct Case {
        const char* name;
        QRect anchor;
        QPoint cursor;
        QPoint expected;
    };
    for (const Case& c : {
             Case{"icon in a top tray", QRect(1000, 2, 24, 24), {}, QPoint(861, 29)},
             Case{"icon in a bottom tray", QRect(600, 776, 24, 24), {}, QPoint(461, 272)},
             Case{"no geometry, cursor at the top right", QRect(), QPoint(1270, 10),
                  QPoint(979, 14)},
             Case{"no geometry, cursor at the bottom left", QRect(), QPoint(5, 795),
                  QPoint(0, 291)},
             Case{"no geometry, cursor mid-screen", QRect(), QPoint(640, 100), QPoint(490, 104)},
         }) {
        SCOPED_TRACE(c.name);
        const QPoint at = panelTopLeft(c.anchor, c.cursor, panel, area);
        EXPECT_EQ(at, c.expected);
        EXPECT_TRUE(area.contains(QRect(at, panel))) << at.x() << "," << at.y();
    }
}

// Return and Enter both press a focused row. Escape and Ctrl+W each hide a settings window. The
// sign-in form flags an implausible address while it is typed, moves to the password field on
// Return instead of submitting, and submits from the password field.
TEST_F(ConnectAndErrorsTest,
       KeyboardEnterPressesRowsEscAndCtrlWCloseSettingsSignInChecksTheAddress) {
    int settingsOpened = 0;
    TrayPanel::Commands commands;
    commands.showSettings = [&] { ++settingsOpened; };
    TrayPanel panel(services(), commands);
    panel.show();
    auto* settingsRow = child<QPushButton>(&panel, "settingsButton");
    settingsRow->setFocus();
    QTest::keyClick(settingsRow, Qt::Key_Return);
    EXPECT_EQ(settingsOpened, 1);
    QTest::keyClick(settingsRow, Qt::Key_Enter);
    EXPECT_EQ(settingsOpened, 2);

    for (const QKeySequence& key :
         {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SettingsView window(services(), {});
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The window must neither stay above other windows nor have a fixed width.
        EXPECT_FALSE(window.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_LT(window.minimumWidth(), window.maximumWidth());  // resizable
        QTest::keySequence(&window, key);
        EXPECT_FALSE(window.isVisible()) << key.toString().toStdString();
    }
    // Without a feed the About tab has no update command.
    SettingsView window(services(), {});
    // Built without an update feed, so the About tab must have no checkForUpdates button.
    EXPECT_EQ(window.findChild<QPushButton*>(QStringLiteral("checkForUpdates")), nullptr);

    int signIns = 0;
    struct Case {
        QString email;
        bool plausible;
    };
    // Each rejected address breaks one rule: no dot in the domain, no @, an empty local part, or a
    // space in the local part.
    for (const Case& c :
         {Case{"ada@example.com", true}, Case{"ada@example", false}, Case{"ada example.com", false},
          Case{"@example.com", false}, Case{"a b@example.com", false}}) {
        EXPECT_EQ(CloudLoginView::isPlausibleEmail(c.email), c.plausible) << c.email.toStdString();
    }
    // Nothing listens on port 9 of the loopback host: the sign-in fails at once.
    config.updateSettings([](AppSettings& settings) {
        settings.supabaseUrl = "http://127.0.0.1:9";
        settings.supabaseAnonKey = "anon";
        settings.cloudEnabled = true;
    });
    CloudLoginView login(mainQueue, cloud, [&] { ++signIns; });
    login.show();
    login.focusFirstField();
    auto* email = child<QLineEdit>(&login, "email");
    EXPECT_EQ(login.focusWidget(), email);
    // An address without a dot in its domain shows the error while it is still being typed, before
    // any submit.
    QTest::keyClicks(email, "ada@example");
    EXPECT_TRUE(shown(&login, "errorMessage"));
    QTest::keyClick(email, Qt::Key_Return);  // incomplete: moves on, sends nothing
    EXPECT_EQ(login.focusWidget(), child<QLineEdit>(&login, "password"));
    EXPECT_FALSE(login.isLoading());
    // Finishing the domain clears the error during typing.
    QTest::keyClicks(email, ".com");
    EXPECT_FALSE(shown(&login, "errorMessage"));
    QTest::keyClicks(child<QLineEdit>(&login, "password"), "secret");
    QTest::keyClick(child<QLineEdit>(&login, "password"), Qt::Key_Return);
    EXPECT_TRUE(login.isLoading());  // Return submitted the form
    // The failure in plain words, the transport's own text under it.
    QTRY_VERIFY_WITH_TIMEOUT(!login.isLoading(), 10000);
    EXPECT_EQ(child<QLabel>(&login, "errorMessage")->text().toStdString(),
              "Quindle could not reach the server. Check the internet connection and try again.");
    EXPECT_FALSE(child<QLabel>(&login, "errorDetail")->text().isEmpty());
    // The callback given to the view counts sign-ins. It must stay at zero after the failed
    // attempt.
    EXPECT_EQ(signIns, 0);
}

}  // namespace
}  // namespace quindle
