#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QTest>

#include "ChildProcess.h"
#include "SystemParts.h"
#include "TempDir.h"
#include "app/AppState.h"
#include "app/gui/DesktopNotifier.h"
#include "app/gui/QtMainQueue.h"
#include "cloud/CloudSyncService.h"
#include "model/ConfigManager.h"
#include "platform/HttpClient.h"
#include "remote/RemoteTestSupport.h"
#include "remote/TunnelService.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using namespace std::chrono_literals;

/// A session bus of the test's own with the fake notification daemon on it.
class NotificationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.waitForOutput("\n", 10s)) << "dbus-daemon did not start";
        address_ = bus_.output().substr(0, bus_.output().find('\n'));
        daemon_ = std::make_unique<test::ChildProcess>(
            "/usr/bin/python3",
            std::vector<std::string>{std::string(QUINDLE_FIXTURES_DIR) +
                                     "/fake-notification-daemon"},
            std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address_});
        ASSERT_TRUE(daemon_->waitForOutput("READY", 20s)) << daemon_->output();
        connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QString::fromStdString(address_), QStringLiteral("notifications-test")));
        ASSERT_TRUE(connection_->isConnected());
    }
    void TearDown() override {
        connection_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("notifications-test"));
    }

    /// Waits for the daemon to have printed @p line.
    bool received(const std::string& line) { return daemon_->waitForOutput(line, 10s); }

    test::ChildProcess bus_{
        "/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address=1"}, {}};
    std::string address_;
    std::unique_ptr<test::ChildProcess> daemon_;
    std::unique_ptr<QDBusConnection> connection_;
    test::TempDir dir;
    QtMainQueue mainQueue;
    ConfigManager config{dir / "config", systemParts.tasks()};
};

TEST_F(NotificationsTest, EventsReachTheDesktopsServiceOnceAndOnlyWhenSwitchedOn) {
    bool enabled = true;
    DesktopNotifier notifier([&] { return enabled; }, *connection_);
    AppState appState;
    test::writeFile(dir / "tools/cloudflared", test::fakeToolScript("one-chunk", dir.path()),
                    std::filesystem::perms::owner_all);
    TunnelSetup setup = test::tunnelSetup(systemParts);
    setup.toolLocations = {dir / "tools/cloudflared"};
    setup.localToolPath = dir / "data/bin/cloudflared";
    TunnelService tunnel(mainQueue, std::move(setup), SystemClock::instance(),
                         systemParts.random());
    CloudSyncService cloud(config, mainQueue, systemParts.http(), systemParts.tasks());
    ShellNotifications events(notifier, appState, tunnel, cloud);

    appState.setClientCount(1);
    EXPECT_TRUE(received("NOTIFY Quindle|A phone connected|1 client is connected to your deck.\n"));
    appState.setClientCount(1);  // no change, no second notification
    appState.setClientCount(0);
    appState.setClientCount(2);
    EXPECT_TRUE(
        received("NOTIFY Quindle|A phone connected|2 clients are connected to your deck.\n"));

    tunnel.startTunnel(8765);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tunnel.authenticatedURL().has_value(); }, 20000));
    EXPECT_TRUE(received("NOTIFY Quindle|Remote access is ready|"));
    tunnel.regenerateToken();  // a new token is no new event
    tunnel.stopTunnel();

    // Switched off: nothing is sent, and notify() says so.
    enabled = false;
    EXPECT_FALSE(notifier.notify("Not shown", "off"));
    enabled = true;
    EXPECT_TRUE(notifier.notify("Shown", "on"));
    EXPECT_TRUE(received("NOTIFY Quindle|Shown|on\n"));
    const std::string& out = daemon_->output();
    EXPECT_EQ(out.find("Not shown"), std::string::npos) << out;
    EXPECT_EQ(out.find("A phone connected|1 client"), out.rfind("A phone connected|1 client"))
        << out;
    EXPECT_EQ(out.find("Remote access is ready"), out.rfind("Remote access is ready")) << out;
}

}  // namespace
}  // namespace quindle
