#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include "ChildProcess.h"
#include "SystemParts.h"
#include "TempDir.h"
#include "app/AppState.h"
#include "app/gui/AISettingsView.h"
#include "app/gui/CloudSettingsView.h"
#include "app/gui/DevicesSettingsView.h"
#include "app/gui/GeneralSettingsView.h"
#include "app/gui/QtMainQueue.h"
#include "app/gui/TrayPanel.h"
#include "cloud/CloudSyncService.h"
#include "model/ConfigManager.h"
#include "platform/HttpClient.h"
#include "remote/PairedDevices.h"
#include "remote/PairingCodes.h"
#include "remote/RemoteTestSupport.h"
#include "remote/TunnelService.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using namespace std::chrono_literals;

class ShellViewsTest : public ::testing::Test {
  protected:
    template <typename T>
    T* child(QWidget* parent, const char* name) {
        auto* found = parent->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    test::TempDir dir;
    QtMainQueue mainQueue;
    ConfigManager config{dir.path(), systemParts.tasks()};
    AppState appState;
    TunnelService tunnel{mainQueue, test::tunnelSetup(systemParts), SystemClock::instance(),
                         systemParts.random()};
    CloudSyncService cloud{config, mainQueue, systemParts.http(), systemParts.tasks()};
};

TEST_F(ShellViewsTest, PanelFollowsTheServerState) {
    ShellServices services{mainQueue,           config, appState, tunnel, cloud, systemParts.http(),
                           systemParts.tasks(), ""};
    TrayPanel::Commands commands;
    commands.serverStatus = [this] { return appState.serverRunning(); };
    commands.connectedClients = [this] { return static_cast<int>(appState.clientCount()); };
    TrayPanel view(services, commands);
    view.panelShown();
    auto* status = child<QLabel>(&view, "serverStatus");
    EXPECT_EQ(status->text(), "Stopped");
    EXPECT_FALSE(child<QLabel>(&view, "statusDot")->property("connected").toBool());
    appState.setServerRunning(true);
    appState.setClientCount(2);
    appState.setClientCount(1);
    EXPECT_EQ(status->text(), "Running");
    EXPECT_TRUE(child<QLabel>(&view, "statusDot")->property("connected").toBool());
    EXPECT_EQ(child<QLabel>(&view, "connectedClients")->text(), "1");
    // Signed out and no tunnel: only "Sign in to Cloud" and "Enable Remote Access".
    EXPECT_FALSE(child<QWidget>(&view, "signInButton")->isHidden());
    EXPECT_TRUE(child<QWidget>(&view, "syncButton")->isHidden());
    EXPECT_FALSE(child<QWidget>(&view, "enableRemoteButton")->isHidden());
    EXPECT_TRUE(child<QWidget>(&view, "stopRemoteButton")->isHidden());
    EXPECT_EQ(child<QLabel>(&view, "cloudStatus")->text(), "Not signed in");

    // A failed save is shown until a save works again.
    auto* saveError = child<QLabel>(&view, "saveError");
    EXPECT_TRUE(saveError->isHidden());
    appState.setSaveError("Could not save profiles.json: Operation not permitted");
    EXPECT_FALSE(saveError->isHidden());
    EXPECT_TRUE(saveError->text().contains(
        "Could not save profiles.json: Operation not permitted. Changes are kept until Quindle "
        "quits."))
        << saveError->text().toStdString();
    appState.setSaveError(std::nullopt);
    EXPECT_TRUE(saveError->isHidden());
}

TEST_F(ShellViewsTest, InputRowAndGeneralTabShowTheBackendAndAskAgain) {
    int asked = 0;
    appState.setAskInputAgain([&asked] { ++asked; });
    appState.setInput({InputBackendKind::portal, InputState::waitingForPermission, {}});
    ShellServices services{mainQueue,           config, appState, tunnel, cloud, systemParts.http(),
                           systemParts.tasks(), ""};
    TrayPanel panel(services, TrayPanel::Commands{});
    GeneralSettingsView general(config, {}, nullptr, &appState);
    EXPECT_EQ(child<QLabel>(&panel, "inputStatus")->text(),
              "RemoteDesktop portal: waiting for permission");
    EXPECT_FALSE(child<QWidget>(&panel, "askInputAgain")->isHidden());

    appState.setInput({InputBackendKind::portal, InputState::permissionRefused,
                       "the desktop's remote control dialog was declined"});
    EXPECT_EQ(child<QLabel>(&panel, "inputStatus")->text(),
              "RemoteDesktop portal: permission refused");
    EXPECT_EQ(child<QLabel>(&general, "inputStatus")->text(),
              "RemoteDesktop portal: permission refused (the desktop's remote control dialog was "
              "declined)");
    child<QPushButton>(&general, "askInputAgain")->click();
    EXPECT_EQ(asked, 1);

    // The uinput switch is saved and makes the input layer choose again.
    child<QCheckBox>(&general, "useUinput")->setChecked(true);
    EXPECT_TRUE(config.loadSettings().useUinput);
    EXPECT_EQ(asked, 2);

    appState.setInput({InputBackendKind::uinput, InputState::ready, {}});
    EXPECT_EQ(child<QLabel>(&panel, "inputStatus")->text(), "uinput: ready");
    EXPECT_TRUE(child<QWidget>(&panel, "askInputAgain")->isHidden());

    // The macro recorder on a line of its own; its switch is saved and makes the core look again.
    int rechecked = 0;
    appState.setRecheckRecorder([&rechecked] { ++rechecked; });
    appState.setRecorder("none: off (switch on \"Record from input devices\")");
    EXPECT_EQ(child<QLabel>(&panel, "inputStatus")->text(),
              "uinput: ready\nRecording: none: off (switch on \"Record from input devices\")");
    child<QCheckBox>(&general, "recordFromInputDevices")->setChecked(true);
    EXPECT_TRUE(config.loadSettings().recordFromInputDevices);
    EXPECT_EQ(rechecked, 1);
    EXPECT_EQ(asked, 2);  // the input backend is left alone
}

TEST_F(ShellViewsTest, DevicesTabListsRevokesAndShowsAPairingCode) {
    PairedDevices devices(dir / "devices.json", SystemClock::instance(), systemParts.random());
    PairingCodes codes{SystemClock::instance(), systemParts.random()};
    const auto phone = devices.pair("Chrome on Android", "192.168.1.20", "http://192.168.1.5:8765");
    ShellServices services{mainQueue,           config, appState, tunnel, cloud, systemParts.http(),
                           systemParts.tasks(), ""};
    services.devices = &devices;
    services.pairingCodes = &codes;
    services.pairingAddresses = [](const std::string& linkSecret) {
        return std::vector<std::string>{"http://192.168.1.5:8765/pair#s=" + linkSecret};
    };
    DevicesSettingsView view(services);
    auto* list = child<QListWidget>(&view, "devicesList");
    ASSERT_EQ(list->count(), 1);
    EXPECT_TRUE(list->item(0)->text().startsWith("Chrome on Android"));
    EXPECT_TRUE(list->item(0)->text().endsWith("\nFor http://192.168.1.5:8765"))
        << list->item(0)->text().toStdString();

    child<QPushButton>(&view, "showPairingCode")->click();
    const QString shown = child<QLabel>(&view, "pairingCode")->text();
    const auto digits = QRegularExpression("Pairing code: (\\d{3}) (\\d{3})").match(shown);
    ASSERT_TRUE(digits.hasMatch()) << shown.toStdString();
    EXPECT_FALSE(child<QLabel>(&view, "pairingQRCode")->pixmap().isNull());
    EXPECT_EQ(codes.redeem((digits.captured(1) + digits.captured(2)).toStdString(), "192.168.1.20")
                  .outcome,
              PairingCodes::Outcome::accepted);

    // Revoke asks first; the list follows the registry.
    list->setCurrentRow(0);
    QTimer::singleShot(0, [] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(window);
                box != nullptr && box->isVisible()) {
                box->button(QMessageBox::Yes)->click();
            }
        }
    });
    child<QPushButton>(&view, "revokeDevice")->click();
    EXPECT_FALSE(devices.contains(phone.device.id));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return list->count() == 1 && !(list->item(0)->flags() & Qt::ItemIsSelectable); }));
    EXPECT_EQ(list->item(0)->text(), "No paired devices yet.");
}

TEST_F(ShellViewsTest, TheGeneralTabSwitchesPairingWithAWarning) {
    bool required = true;
    GeneralSettingsView view(
        config, {}, nullptr, nullptr, [&] { return required; }, [&](bool on) { required = on; });
    auto* toggle = child<QCheckBox>(&view, "requirePairing");
    auto* warning = child<QLabel>(&view, "requirePairingWarning");
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(warning->isHidden());
    toggle->click();
    EXPECT_FALSE(required);
    EXPECT_FALSE(warning->isHidden());
    EXPECT_TRUE(warning->text().contains("local network"));
}

TEST_F(ShellViewsTest, TheGeneralTabSavesTheHttpsRequirement) {
    GeneralSettingsView view(config);
    auto* toggle = child<QCheckBox>(&view, "lanHttpsRequired");
    EXPECT_FALSE(toggle->isChecked());  // both protocols by default
    toggle->click();
    EXPECT_TRUE(config.loadSettings().lanHttpsRequired);
    GeneralSettingsView reopened(config);
    EXPECT_TRUE(child<QCheckBox>(&reopened, "lanHttpsRequired")->isChecked());
    toggle->click();
    EXPECT_FALSE(config.loadSettings().lanHttpsRequired);
}

TEST_F(ShellViewsTest, CloudTabModesAndEnablingRules) {
    CloudSettingsView view(mainQueue, config, cloud);
    auto* enabled = child<QCheckBox>(&view, "cloudEnabled");
    EXPECT_TRUE(child<QWidget>(&view, "accountForm")->isHidden());
    enabled->setChecked(true);
    EXPECT_TRUE(config.loadSettings().cloudEnabled);
    EXPECT_FALSE(child<QWidget>(&view, "accountForm")->isHidden());
    auto* main = child<QPushButton>(&view, "mainButton");
    EXPECT_EQ(main->text(), "Sign In");
    EXPECT_FALSE(main->isEnabled());
    child<QLineEdit>(&view, "email")->setText("a@b.c");
    EXPECT_FALSE(main->isEnabled());
    child<QPushButton>(&view, "forgotPassword")->click();
    EXPECT_EQ(main->text(), "Send Reset Link");
    EXPECT_TRUE(main->isEnabled());
    EXPECT_TRUE(child<QWidget>(&view, "password")->isHidden());
    child<QPushButton>(&view, "switchMode")->click();  // "Back to Sign In"
    child<QPushButton>(&view, "switchMode")->click();  // "Don't have an account? Sign Up"
    EXPECT_EQ(main->text(), "Create Account");
    EXPECT_EQ(child<QPushButton>(&view, "switchMode")->text(), "Already have an account? Sign In");
    EXPECT_TRUE(child<QWidget>(&view, "forgotPassword")->isHidden());
}

class AITabTest : public ShellViewsTest {
  protected:
    static void SetUpTestSuite() {
        provider_ = std::make_unique<test::ChildProcess>(
            "/usr/bin/env", std::vector<std::string>{"python3", QUINDLE_FAKE_AI_PROVIDER},
            std::vector<std::string>{});
        ASSERT_TRUE(provider_->waitForOutput("\n", 10s)) << provider_->output();
        const auto& out = provider_->output();
        base_ = "http://127.0.0.1:" + out.substr(5, out.find('\n') - 5);
    }
    static void TearDownTestSuite() { provider_.reset(); }
    static inline std::unique_ptr<test::ChildProcess> provider_;
    static inline std::string base_;
};

TEST_F(AITabTest, ConnectionTestOutcomes) {
    struct Case {
        std::string scenario;
        QString expected;
    };
    for (const Case& c :
         {Case{"echo", "Success! API connected"},
          Case{"unauthorized",
               "The server refused the credentials (HTTP 401). Check the key or the sign-in "
               "details."}}) {
        AISettingsView view(mainQueue, config, systemParts.http(), systemParts.tasks(),
                            base_ + "/" + c.scenario + "/v1/messages");
        auto* key = child<QLineEdit>(&view, "apiKey");
        auto* test = child<QPushButton>(&view, "testConnection");
        key->setText("");
        EXPECT_FALSE(test->isEnabled());
        EXPECT_EQ(config.loadSettings().claudeApiKey, std::nullopt);
        key->setText("sk-test");
        EXPECT_EQ(config.loadSettings().claudeApiKey, "sk-test");
        test->click();
        EXPECT_TRUE(view.isTestingAPI());
        EXPECT_FALSE(test->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!view.isTestingAPI(), 10000);
        EXPECT_EQ(child<QLabel>(&view, "testResult")->text(), c.expected) << c.scenario;
        // The provider's exact answer stays at hand.
        if (c.scenario == "unauthorized") {
            EXPECT_EQ(child<QLabel>(&view, "testResult")->toolTip(), "Error: Status 401");
        }
        EXPECT_TRUE(test->isEnabled());
    }
    // Nothing listens on port 9 of the loopback host: the transport's own description.
    AISettingsView offline(mainQueue, config, systemParts.http(), systemParts.tasks(),
                           "http://127.0.0.1:9/v1/messages");
    child<QPushButton>(&offline, "testConnection")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!offline.isTestingAPI(), 10000);
    EXPECT_EQ(child<QLabel>(&offline, "testResult")->text().toStdString(),
              "Quindle could not reach the AI provider. Check the internet connection and try "
              "again.");
    EXPECT_TRUE(child<QLabel>(&offline, "testResult")->toolTip().startsWith("Error: "));
}

}  // namespace
}  // namespace quindle
