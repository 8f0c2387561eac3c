#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "ManualClock.h"
#include "QRScan.h"
#include "SystemParts.h"
#include "app/AppState.h"
#include "app/gui/NoticeRow.h"
#include "app/gui/PopupPanel.h"
#include "app/gui/QRCodeView.h"
#include "app/gui/QtMainQueue.h"
#include "app/gui/TrayPanel.h"
#include "cloud/CloudSyncService.h"
#include "model/ConfigManager.h"
#include "platform/HttpClient.h"
#include "platform/Sha256.h"
#include "remote/PairedDevices.h"
#include "remote/RemoteTestSupport.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using namespace std::chrono_literals;

constexpr auto kExecutable =
    std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
    std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
    std::filesystem::perms::others_exec;

/// The panel and the QR view over a tunnel service whose tool is the fake one.
class RemoteAccessPanelTest : public ::testing::Test {
  protected:
    /// A tunnel whose tool is already installed and runs the fake in @p mode.
    std::unique_ptr<TunnelService> installedTunnel(const std::string& mode) {
        test::writeFile(dir / "tools/cloudflared", test::fakeToolScript(mode, dir.path()),
                        kExecutable);
        TunnelSetup setup = test::tunnelSetup(systemParts);
        setup.toolLocations = {dir / "tools/cloudflared"};
        setup.localToolPath = dir / "data/bin/cloudflared";
        return std::make_unique<TunnelService>(mainQueue, std::move(setup), SystemClock::instance(),
                                               systemParts.random());
    }

    std::unique_ptr<TrayPanel> panel(TunnelService& tunnel) {
        services = std::make_unique<ShellServices>(ShellServices{mainQueue, config, appState,
                                                                 tunnel, cloud, systemParts.http(),
                                                                 systemParts.tasks(), ""});
        services->devices = devices;
        auto view = std::make_unique<TrayPanel>(*services, TrayPanel::Commands{});
        view->panelShown();
        return view;
    }

    template <typename T = QWidget>
    static T* child(QWidget* parent, const char* name) {
        auto* found = parent->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    static bool shown(QWidget* parent, const char* name) {
        return !child(parent, name)->isHidden();
    }

    /// What a phone camera reads from the QR image of @p view.
    std::string scan(QRCodeView& view) {
        return test::scanQR(child<QLabel>(&view, "qrImage")->pixmap(), dir / "qr.png");
    }

    test::TempDir dir;
    QtMainQueue mainQueue;
    ConfigManager config{dir / "config", systemParts.tasks()};
    AppState appState;
    CloudSyncService cloud{config, mainQueue, systemParts.http(), systemParts.tasks()};
    std::unique_ptr<ShellServices> services;
    PairedDevices* devices = nullptr;  ///< the registry the panel is given, if any
};

TEST_F(RemoteAccessPanelTest, RunningTunnelOffersItsControlsAndTheQRPanelPairsAndCopies) {
    auto tunnel = installedTunnel("one-chunk");
    auto view = panel(*tunnel);
    ASSERT_TRUE(shown(view.get(), "enableRemoteButton"));
    child<QPushButton>(view.get(), "enableRemoteButton")->click();

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return tunnel->isRunning() && tunnel->tunnelURL().has_value(); }, 20000));
    for (const char* name : {"remoteQRButton", "regenerateButton", "stopRemoteButton"}) {
        EXPECT_TRUE(shown(view.get(), name)) << name;
    }
    EXPECT_FALSE(shown(view.get(), "enableRemoteButton"));
    EXPECT_FALSE(shown(view.get(), "downloadingRow"));
    // The QR panel opens by itself once the tunnel has its address.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->showRemoteQR(); }, 10000));

    auto* qr = view->remoteQRPanel()->findChild<QRCodeView*>();
    ASSERT_NE(qr, nullptr);
    const QString first = QString::fromStdString(*tunnel->authenticatedURL());
    EXPECT_TRUE(first.startsWith("https://quiet-river-1234.trycloudflare.com?t="));
    EXPECT_EQ(child<QLabel>(qr, "connectionText")->text().toStdString(), first.toStdString());
    EXPECT_FALSE(child(qr, "qrImage")->isHidden());
    EXPECT_TRUE(child(qr, "qrWaiting")->isHidden());
    EXPECT_EQ(scan(*qr), first.toStdString() + "\n");
    child<QPushButton>(qr, "copyURLButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), first.toStdString());

    // A new token reaches the text, the code and the clipboard, and the panel stays open.
    view->setShowRemoteQR(false);
    child<QPushButton>(view.get(), "regenerateButton")->click();
    EXPECT_TRUE(view->showRemoteQR());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return tunnel->authenticatedURL() != first.toStdString(); }, 5000));
    qr = view->remoteQRPanel()->findChild<QRCodeView*>();
    const QString second = QString::fromStdString(*tunnel->authenticatedURL());
    EXPECT_EQ(child<QLabel>(qr, "connectionText")->text().toStdString(), second.toStdString());
    EXPECT_EQ(scan(*qr), second.toStdString() + "\n");
    child<QPushButton>(qr, "copyURLButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), second.toStdString());

    child<QPushButton>(view.get(), "stopRemoteButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(view.get(), "enableRemoteButton"); }, 10000));
    EXPECT_FALSE(shown(view.get(), "stopRemoteButton"));
    view->panelWillClose();
    EXPECT_FALSE(view->showRemoteQR());
}

// A token that paired devices: replacing it asks whether they go too; stopping asks again.
TEST_F(RemoteAccessPanelTest, EndingATokenOffersToRemoveTheDevicesItPaired) {
    auto tunnel = installedTunnel("one-chunk");
    test::ManualClock clock;
    PairedDevices registry(dir / "config/registry.json", clock, systemParts.random());
    devices = &registry;
    auto view = panel(*tunnel);
    child<QPushButton>(view.get(), "enableRemoteButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tunnel->currentToken().has_value(); }, 20000));
    const auto first = tokenFingerprint(*tunnel->currentToken());
    registry.pair("Phone", "198.51.100.7 via the tunnel",
                  "https://quiet-river-1234.trycloudflare.com", first);
    registry.pair("Tablet", "198.51.100.8 via the tunnel",
                  "https://quiet-river-1234.trycloudflare.com", first);
    registry.pair("Desk", "192.168.1.20", "http://192.168.1.5:8765");

    // Answers the dialog once it is up: ticks the box or not, then presses a button.
    auto answer = [](bool removeDevices, bool proceed, QString* shownBox) {
        QTimer::singleShot(0, [=] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(window);
                if (box == nullptr || !box->isVisible()) {
                    continue;
                }
                *shownBox = box->checkBox()->text();
                box->checkBox()->setChecked(removeDevices);
                for (QAbstractButton* button : box->buttons()) {
                    if ((box->buttonRole(button) == QMessageBox::AcceptRole) == proceed) {
                        button->click();
                        return;
                    }
                }
            }
        });
    };
    QString shownBox;
    answer(true, false, &shownBox);
    child<QPushButton>(view.get(), "regenerateButton")->click();
    EXPECT_EQ(shownBox, "Also remove the 2 devices it paired");
    EXPECT_EQ(tokenFingerprint(*tunnel->currentToken()), first) << "cancelled: the token stays";
    EXPECT_EQ(registry.list().size(), 3U);

    answer(true, true, &shownBox);
    child<QPushButton>(view.get(), "regenerateButton")->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return tokenFingerprint(*tunnel->currentToken()) != first; }, 5000));
    ASSERT_EQ(registry.list().size(), 1U);
    EXPECT_EQ(registry.list()[0].name, "Desk");

    const auto second = tokenFingerprint(*tunnel->currentToken());
    registry.pair("Laptop", "198.51.100.9 via the tunnel",
                  "https://quiet-river-1234.trycloudflare.com", second);
    shownBox.clear();
    answer(false, true, &shownBox);
    child<QPushButton>(view.get(), "stopRemoteButton")->click();
    EXPECT_EQ(shownBox, "Also remove the device it paired");
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(view.get(), "enableRemoteButton"); }, 10000));
    EXPECT_EQ(registry.list().size(), 2U) << "kept when the box is left unticked";
}

TEST_F(RemoteAccessPanelTest, PopupGrowsSoTheRemoteCommandsSqueezeNothing) {
    auto tunnel = installedTunnel("one-chunk");
    PopupPanel popup(panel(*tunnel).release());
    popup.show();
    EXPECT_EQ(popup.height(), 400);
    tunnel->startTunnel(8765);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(&popup, "stopRemoteButton"); }, 20000));
    QApplication::processEvents();
    for (const char* name : {"serverStatus", "connectedClients", "cloudStatus", "quitButton"}) {
        auto* w = child(&popup, name);
        EXPECT_GE(w->height(), w->minimumSizeHint().height()) << name;
        EXPECT_LE(w->mapTo(&popup, QPoint(0, w->height())).y(), popup.height()) << name;
    }
    EXPECT_GE(popup.height(), 400);
    tunnel->stopTunnel();
}

TEST_F(RemoteAccessPanelTest, EscapeOnAPageGoesBackThenClosesThePanel) {
    auto tunnel = installedTunnel("silent");
    auto* view = panel(*tunnel).release();
    PopupPanel popup(view);
    popup.show();
    view->setShowRemoteQR(true);
    ASSERT_TRUE(view->showRemoteQR());
    QTest::keyClick(&popup, Qt::Key_Escape);
    EXPECT_FALSE(view->showRemoteQR());
    EXPECT_TRUE(popup.isVisible());
    QTest::keyClick(&popup, Qt::Key_Escape);
    EXPECT_FALSE(popup.isVisible());
}

TEST_F(RemoteAccessPanelTest, QRPanelWaitsForTheAddress) {
    auto tunnel = installedTunnel("silent");
    tunnel->startTunnel(8765);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tunnel->isRunning(); }, 10000));
    QRCodeView qr(*tunnel);
    EXPECT_EQ(child<QLabel>(&qr, "connectionText")->text().toStdString(), "Connecting...");
    EXPECT_TRUE(child(&qr, "qrImage")->isHidden());
    EXPECT_FALSE(child(&qr, "qrWaiting")->isHidden());
    child<QPushButton>(&qr, "copyURLButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Connecting...");
    tunnel->stopTunnel();
}

TEST_F(RemoteAccessPanelTest, ATunnelThatEndsByItselfLeavesAnErrorRowWithRetry) {
    auto tunnel = installedTunnel("exit");
    auto view = panel(*tunnel);
    // Each end of the tool is a failure of its own: the reason is cleared by a start and set
    // again by the next end.
    int failures = 0;
    bool failed = false;
    tunnel->addListener([&] {
        failures += !failed && tunnel->tunnelError().has_value();
        failed = tunnel->tunnelError().has_value();
    });
    child<QPushButton>(view.get(), "enableRemoteButton")->click();
    // The page opens at once and waits; when the tool ends, the panel is back on its main
    // page with the reason and a Retry.
    EXPECT_TRUE(view->showRemoteQR());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(view.get(), "remoteError"); }, 20000));
    EXPECT_FALSE(view->showRemoteQR());
    EXPECT_FALSE(tunnel->isRunning());
    auto* error = child<NoticeRow>(view.get(), "remoteError");
    EXPECT_TRUE(
        error->message().startsWith("Remote access stopped: The tunnel tool stopped by itself"))
        << error->message().toStdString();
    child<QPushButton>(error, "retryRemoteButton")->click();
    EXPECT_TRUE(view->showRemoteQR());
    ASSERT_TRUE(QTest::qWaitFor([&] { return failures == 2; }, 20000));
    EXPECT_TRUE(shown(view.get(), "remoteError"));
    tunnel->stopTunnel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown(view.get(), "remoteError"); }, 5000));
}

/// Enabling remote access without an installed tool downloads it from the fake release host.
class ToolDownloadPanelTest : public RemoteAccessPanelTest {
  protected:
    void SetUp() override {
        test::writeFile(dir / "asset", test::fakeToolScript("one-chunk", dir.path()));
        server_ = std::make_unique<test::ChildProcess>(
            (test::kFixtures / "fake-release-server").string(),
            std::vector<std::string>{"--asset", (dir / "asset").string()},
            std::vector<std::string>{});
        ASSERT_TRUE(server_->waitForOutput("\n", 10s)) << server_->output();
        port_ = server_->output().substr(13, server_->output().find('\n') - 13);
    }

    std::unique_ptr<TunnelService> downloadingTunnel(const std::string& route) {
        TunnelSetup setup = test::tunnelSetup(systemParts);
        setup.localToolPath = dir / "data/bin/cloudflared";
        setup.release.baseURL = "http://127.0.0.1:" + port_ + "/" + route + "/";
        const std::string digest = sha256HexOfFile(dir / "asset");
        setup.release.amd64.sha256 = digest;
        setup.release.arm64.sha256 = digest;
        return std::make_unique<TunnelService>(mainQueue, std::move(setup), SystemClock::instance(),
                                               systemParts.random());
    }

    std::unique_ptr<test::ChildProcess> server_;
    std::string port_;
};

TEST_F(ToolDownloadPanelTest, SpinnerRowWhileDownloadingThenTheTunnelStarts) {
    struct Case {
        const char* route;
        bool succeeds;
    };
    for (const Case& c : {Case{"broken", false}, Case{"good", true}}) {
        SCOPED_TRACE(c.route);
        auto tunnel = downloadingTunnel(c.route);
        ASSERT_FALSE(tunnel->getCloudflaredPath().has_value());
        auto view = panel(*tunnel);
        // Added after the panel's own listener, so it sees the panel as redrawn.
        bool spinnerSeen = false;
        bool enableSeenDuringDownload = false;
        tunnel->addListener([&] {
            if (tunnel->isDownloading()) {
                spinnerSeen = spinnerSeen || shown(view.get(), "downloadingRow");
                enableSeenDuringDownload =
                    enableSeenDuringDownload || shown(view.get(), "enableRemoteButton");
            }
        });
        // Nothing is downloaded before the user agrees to a download of a stated size.
        child<QPushButton>(view.get(), "enableRemoteButton")->click();
        ASSERT_TRUE(shown(view.get(), "downloadConsent"));
        EXPECT_TRUE(
            child<NoticeRow>(view.get(), "downloadConsent")->message().contains("about 40 MB"));
        EXPECT_FALSE(tunnel->isDownloading());
        EXPECT_FALSE(shown(view.get(), "enableRemoteButton"));
        child<QPushButton>(view.get(), "downloadConsentButton")->click();
        if (c.succeeds) {
            // The QR page opens at once ("Connecting…"); the tunnel's commands follow its start.
            ASSERT_TRUE(QTest::qWaitFor([&] { return view->showRemoteQR(); }, 30000));
            ASSERT_TRUE(QTest::qWaitFor([&] { return tunnel->isRunning(); }, 10000));
            EXPECT_TRUE(shown(view.get(), "stopRemoteButton"));
            EXPECT_EQ(tunnel->getCloudflaredPath(), dir / "data/bin/cloudflared");
            tunnel->stopTunnel();
        } else {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return spinnerSeen && !tunnel->isDownloading() &&
                           shown(view.get(), "enableRemoteButton");
                },
                30000));
            EXPECT_FALSE(tunnel->isRunning());
            // The failure stays on the panel in plain words, the cause behind "Details", with
            // a Retry that downloads again without asking a second time.
            auto* error = child<NoticeRow>(view.get(), "remoteError");
            ASSERT_TRUE(shown(view.get(), "remoteError"));
            EXPECT_EQ(error->message().toStdString(),
                      "Quindle could not reach the server. Check the internet connection and try "
                      "again.");
            EXPECT_FALSE(error->detail().isEmpty());
            child<QPushButton>(error, "retryRemoteButton")->click();
            EXPECT_FALSE(shown(view.get(), "downloadConsent"));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return !tunnel->isDownloading() && shown(view.get(), "remoteError"); },
                30000));
        }
        EXPECT_TRUE(spinnerSeen);
        EXPECT_FALSE(enableSeenDuringDownload);
        EXPECT_FALSE(shown(view.get(), "downloadingRow"));
        view->panelWillClose();
    }
}

TEST_F(ToolDownloadPanelTest, ProgressShowsTheSizeAndCancelStopsTheDownloadWithoutAnError) {
    auto tunnel = downloadingTunnel("stalled");
    auto view = panel(*tunnel);
    child<QPushButton>(view.get(), "enableRemoteButton")->click();
    child<QPushButton>(view.get(), "downloadConsentButton")->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto progress = tunnel->downloadProgress();
            return progress && progress->received > 0 && shown(view.get(), "downloadingRow");
        },
        20000));
    auto* bar = child<QProgressBar>(view.get(), "downloadProgress");
    EXPECT_EQ(bar->maximum(), 1000);
    EXPECT_GT(bar->value(), 0);
    EXPECT_TRUE(child<QLabel>(view.get(), "downloadingText")->text().contains(" of "));

    child<QPushButton>(view.get(), "cancelDownloadButton")->click();
    // Well before the server would end the transfer by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tunnel->isDownloading(); }, 10000));
    QApplication::processEvents();
    EXPECT_FALSE(shown(view.get(), "remoteError"));
    EXPECT_FALSE(shown(view.get(), "downloadingRow"));
    EXPECT_TRUE(shown(view.get(), "enableRemoteButton"));
    EXPECT_EQ(tunnel->downloadError(), std::nullopt);
    EXPECT_FALSE(tunnel->getCloudflaredPath().has_value());
}

}  // namespace
}  // namespace quindle
