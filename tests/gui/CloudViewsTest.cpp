/*
 * Drives the cloud settings tab and the tray panel's cloud area through sign-in, sign-out, sync,
 * sign-up and password reset. The requests go to an in-process backend whose URL and key the
 * fixture writes into the settings. Each test builds widgets over the same ConfigManager,
 * CloudSyncService and ShellServices, clicks buttons it finds by object name, and waits with
 * QTest::qWaitFor while the asynchronous replies change what is shown. The backend keeps a log of
 * requests, so a test can count profile downloads. Its rules can delay a response, which keeps an
 * in-flight state on screen long enough to check it.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "SystemParts.h"
#include "TempDir.h"
#include "app/AppState.h"
#include "app/gui/CloudSettingsView.h"
#include "app/gui/QtMainQueue.h"
#include "app/gui/TrayPanel.h"
#include "cloud/CloudSyncService.h"
#include "cloud/FakeCloudBackend.h"
#include "model/ConfigManager.h"
#include "platform/HttpClient.h"
#include "remote/RemoteTestSupport.h"
#include "remote/TunnelService.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

/// The cloud tab and the panel's cloud area against the fake backend.
class CloudViewsTest : public ::testing::Test {
  protected:
    // Points the settings at the backend and sets cloudEnabled before any member or test widget
    // reads them, so the tab, the panel and the cloud service all use the backend from their first
    // request.
    CloudViewsTest() {
        config.updateSettings([&](AppSettings& s) {
            s.supabaseUrl = backend.url();
            s.supabaseAnonKey = backend.anonKey();
            s.cloudEnabled = true;
        });
    }

    // Finds a widget by object name anywhere under parent. If the name is missing, it records a
    // non-fatal failure that names it and returns null.
    template <typename T = QWidget>
    static T* child(QWidget* parent, const char* name) {
        auto* found = parent->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Counts the logged GET requests whose target starts with the profiles REST path. Each match
    // adds the bool 1. Example: the sign-in's own download plus the one the sheet starts gives 2,
    // and a sync adds a third.
    std::size_t profileDownloads() const {
        std::size_t count = 0;
        for (const auto& r : backend.requests()) {
            const auto& request = r.as_object();
            count += request.at("method") == "GET" &&
                     request.at("target").as_string().starts_with("/rest/v1/profiles");
        }
        return count;
    }

    // isHidden looks only at the widget itself and not at its parents. This makes the check work
    // on views that were never put on screen.
    static bool shown(QWidget* parent, const char* name) {
        return !child(parent, name)->isHidden();
    }

    // Fills the password only when the argument is not a null QString. Passing QString() leaves
    // the password field as it was, which the reset case uses.
    static void fill(QWidget* view, const QString& email, const QString& password) {
        child<QLineEdit>(view, "email")->setText(email);
        if (!password.isNull()) {
            child<QLineEdit>(view, "password")->setText(password);
        }
    }

    // Members are built in the order declared. The folder comes before the config inside it, and
    // the queue, config, state, tunnel and cloud service come before ShellServices, which is built
    // from them.
    test::TempDir dir;
    test::FakeCloudBackend backend;
    QtMainQueue mainQueue;
    ConfigManager config{dir / "config", systemParts.tasks()};
    AppState appState;
    TunnelService tunnel{mainQueue, test::tunnelSetup(systemParts), SystemClock::instance(),
                         systemParts.random()};
    CloudSyncService cloud{config, mainQueue, systemParts.http(), systemParts.tasks()};
    ShellServices services{mainQueue,           config, appState, tunnel, cloud, systemParts.http(),
                           systemParts.tasks(), ""};
};

// A wrong password must show an error and keep the account hidden. The right one must show the
// account on the tab. The panel shares the cloud service and must follow without being touched,
// and signing out from the panel must bring the tab's form back.
TEST_F(CloudViewsTest, SignInFromTheTabShowsTheAccountAndThePanelFollows) {
    backend.createUser("ada@example.com", "correct horse");
    CloudSettingsView tab(mainQueue, config, cloud);
    TrayPanel panel(services, {});
    panel.panelShown();
    ASSERT_TRUE(shown(&panel, "signInButton"));

    fill(&tab, "ada@example.com", "wrong");
    child<QPushButton>(&tab, "mainButton")->click();
    // The wait covers the rejection travelling back through the main queue, which needs the event
    // loop that qWaitFor keeps running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(&tab, "errorMessage"); }, 10000));
    EXPECT_FALSE(cloud.isAuthenticated());
    EXPECT_FALSE(shown(&tab, "accountSection"));

    fill(&tab, "ada@example.com", "correct horse");
    child<QPushButton>(&tab, "mainButton")->click();
    // The form is cleared once the sign-in and its first download have finished.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return shown(&tab, "accountSection") &&
                   child<QLineEdit>(&tab, "password")->text().isEmpty();
        },
        10000));
    EXPECT_EQ(child<QLabel>(&tab, "accountEmail")->text(), "ada@example.com");
    EXPECT_TRUE(shown(&tab, "syncSection"));
    EXPECT_FALSE(shown(&tab, "accountForm"));
    EXPECT_FALSE(shown(&tab, "errorMessage"));

    EXPECT_EQ(child<QLabel>(&panel, "cloudStatus")->text(), "Connected");
    EXPECT_EQ(child<QLabel>(&panel, "accountEmail")->text(), "ada@example.com");
    EXPECT_TRUE(shown(&panel, "syncButton"));
    EXPECT_FALSE(shown(&panel, "signInButton"));

    child<QPushButton>(&panel, "signOutButton")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(&panel, "signInButton"); }, 5000));
    EXPECT_EQ(child<QLabel>(&panel, "cloudStatus")->text(), "Not signed in");
    EXPECT_FALSE(shown(&tab, "accountSection"));
    EXPECT_TRUE(shown(&tab, "accountForm"));
}

// Signs in through the panel's own sheet. The test then waits for both downloads to finish, so the
// delay rule added below applies only to the sync the click starts.
TEST_F(CloudViewsTest, PanelSyncReadsSyncingWhileTheDownloadRuns) {
    backend.createUser("ada@example.com", "correct horse");
    TrayPanel panel(services, {});
    panel.panelShown();
    // Signing in through the panel's own sheet closes it.
    child<QPushButton>(&panel, "signInButton")->click();
    ASSERT_TRUE(panel.showCloudLogin());
    QWidget* sheet = panel.cloudLoginPanel();
    fill(sheet, "ada@example.com", "correct horse");
    child<QPushButton>(sheet, "signInButton")->click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return cloud.isAuthenticated() && !panel.showCloudLogin(); }, 10000));
    // Two downloads follow: the sign-in's own and the one the sheet starts after it.
    auto* sync = child<QPushButton>(&panel, "syncButton");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return profileDownloads() == 2 && sync->text() == QString("Sync from Cloud"); },
        10000));

    // Delays every later profile download by 1.5 seconds, which gives the button time to read
    // "Syncing..." so the test can see it and check that it stays enabled.
    backend.addRule({{"method", "GET"}, {"path_prefix", "/rest/v1/profiles"}, {"delay", 1.5}});
    sync->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sync->text() == QString("Syncing..."); }, 5000));
    EXPECT_TRUE(sync->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sync->text() == QString("Sync from Cloud"); }, 10000));
}

// Each case signs out, builds a fresh tab and prepares its mode before pressing the main button.
// The mode text is compared only when no account section is shown, because a shown account
// replaces the form.
TEST_F(CloudViewsTest, SignUpAndResetShowTheirSuccessTexts) {
    backend.createUser("ada@example.com", "correct horse");
    struct Case {
        const char* name;
        std::function<void(CloudSettingsView&)> prepare;
        QString expected;
        const char* mainTextAfter;
    };
    const std::vector<Case> cases{
        {"sign-up",
         [](CloudSettingsView& tab) {
             child<QPushButton>(&tab, "switchMode")->click();
             fill(&tab, "new@example.com", "battery staple");
         },
         "Account created! You can now sync your buttons.", "Create Account"},
        {"reset",
         [](CloudSettingsView& tab) {
             child<QPushButton>(&tab, "forgotPassword")->click();
             fill(&tab, "ada@example.com", QString());
         },
         "Password reset link sent to ada@example.com. Check your inbox.", "Sign In"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Signing out first makes each case start from the signed-out form, whatever the previous
        // case left behind.
        cloud.signOut();
        CloudSettingsView tab(mainQueue, config, cloud);
        c.prepare(tab);
        child<QPushButton>(&tab, "mainButton")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown(&tab, "successMessage"); }, 10000));
        EXPECT_EQ(child<QLabel>(&tab, "successMessage")->text(), c.expected);
        EXPECT_FALSE(shown(&tab, "errorMessage"));
        // The reset returns to the sign-in form; the sign-up form keeps its mode.
        if (!shown(&tab, "accountSection")) {
            EXPECT_EQ(child<QPushButton>(&tab, "mainButton")->text(), c.mainTextAfter);
        }
    }
}

}  // namespace
}  // namespace quindle
