#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ChildProcess.h"
#include "SystemParts.h"
#include "TempDir.h"
#include "app/LaunchAtLogin.h"
#include "app/SimpleUpdateDriver.h"
#include "app/UpdateManager.h"
#include "app/Updater.h"
#include "app/gui/Alerts.h"
#include "app/gui/GeneralSettingsView.h"
#include "app/gui/QtMainQueue.h"
#include "model/ConfigManager.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using namespace std::chrono_literals;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The alert on screen, once one is shown.
QMessageBox* visibleAlert() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box != nullptr && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

struct ShownAlert {
    QString message;
    QString informative;
    QStringList buttons;
};

/// Waits for the alert, records it and presses the button titled @p press.
ShownAlert answerAlert(const QString& press) {
    QMessageBox* box = nullptr;
    [&] {
        ASSERT_TRUE(QTest::qWaitFor([&] { return (box = visibleAlert()) != nullptr; }, 20000));
    }();
    if (box == nullptr) {
        return {};
    }
    ShownAlert shown{box->text(), box->informativeText(), {}};
    QAbstractButton* target = nullptr;
    for (QAbstractButton* b : box->buttons()) {
        shown.buttons << b->text();
        if (b->text() == press) {
            target = b;
        }
    }
    EXPECT_NE(target, nullptr) << press.toStdString();
    if (target != nullptr) {
        target->click();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return visibleAlert() == nullptr; }, 5000));
    return shown;
}

/// The updater and its alerts against the fake feed, installing into a temporary folder.
class UpdateFlowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::ofstream(assetFile(), std::ios::binary) << "#!/bin/sh\necho quindle 9.0.0\n";
        server_ = std::make_unique<test::ChildProcess>(
            QUINDLE_FAKE_UPDATE_FEED,
            std::vector<std::string>{"--asset", assetFile().string(), "--version", "9.0.0"},
            std::vector<std::string>{});
        ASSERT_TRUE(server_->waitForOutput("\n", 10s)) << server_->output();
        base_ =
            "http://127.0.0.1:" + server_->output().substr(13, server_->output().find('\n') - 13);
    }
    static void TearDownTestSuite() {
        server_.reset();
        std::filesystem::remove(assetFile());
    }
    // Per process: ctest runs each case of this suite as its own process, side by side.
    static std::filesystem::path assetFile() {
        return std::filesystem::temp_directory_path() /
               ("quindle-update-asset-" + std::to_string(::getpid()));
    }

    void SetUp() override { std::ofstream(dir / "quindle", std::ios::binary) << "old build"; }

    std::shared_ptr<Updater> makeUpdater(const std::string& route, const std::string& current) {
        driver_ = std::make_unique<SimpleUpdateDriver>(
            current, [](const UpdateAlert& alert, std::function<void(int)> chosen) {
                QStringList buttons;
                for (const auto& b : alert.buttons) {
                    buttons << QString::fromStdString(b);
                }
                showAlert(QMessageBox::Information, QString::fromStdString(alert.messageText),
                          QString::fromStdString(alert.informativeText), buttons, chosen);
            });
        UpdaterSetup setup;
        setup.feedURL = base_ + "/" + route + "/feed.json";
        setup.currentVersion = current;
        setup.executable = dir / "quindle";
        setup.downloadDirectory = dir / "downloads";
        setup.relaunch = [this] { ++relaunches; };
        auto updater = Updater::create(mainQueue, systemParts.http(), systemParts.tasks(),
                                       std::move(setup), *driver_);
        updater->start();
        updates_ = std::make_unique<UpdateManager>(updater, [](const std::string& text) {
            showAlert(QMessageBox::Warning, QStringLiteral("Update Error"),
                      QString::fromStdString(text), {QStringLiteral("OK")});
        });
        return updater;
    }

    static inline std::unique_ptr<test::ChildProcess> server_;
    static inline std::string base_;
    test::TempDir dir;
    QtMainQueue mainQueue;
    std::unique_ptr<SimpleUpdateDriver> driver_;
    std::unique_ptr<UpdateManager> updates_;
    int relaunches = 0;
};

TEST_F(UpdateFlowTest, NoneAndErrorsEachShowTheirAlert) {
    struct Case {
        const char* route;
        const char* current;
        QString message;
        QString informative;
    };
    for (const Case& c : {
             Case{"offer", "9.0.0", "No Updates Available",
                  "You're running the latest version of Quindle."},
             Case{"down", "0.1.0", "Update Error", "The update feed could not be read (HTTP 503)"},
             Case{"missing", "0.1.0", "Update Error",
                  "The update feed could not be read (HTTP 404)"},
         }) {
        SCOPED_TRACE(c.route);
        auto updater = makeUpdater(c.route, c.current);
        updates_->checkForUpdates();
        EXPECT_FALSE(updater->canCheckForUpdates());  // until the alert is answered
        const ShownAlert alert = answerAlert("OK");
        EXPECT_EQ(alert.message, c.message);
        EXPECT_EQ(alert.informative, c.informative);
        EXPECT_EQ(alert.buttons, QStringList{"OK"});
        // The check ends on the task pool once the alert is answered.
        EXPECT_TRUE(QTest::qWaitFor([&] { return updater->canCheckForUpdates(); }, 5000));
    }
    // A feed that is not JSON is an error too, with a text of its own.
    auto updater = makeUpdater("broken", "0.1.0");
    updates_->checkForUpdates();
    const ShownAlert alert = answerAlert("OK");
    EXPECT_EQ(alert.message, "Update Error");
    EXPECT_FALSE(alert.informative.isEmpty());
    EXPECT_EQ(readFile(dir / "quindle"), "old build");
}

TEST_F(UpdateFlowTest, FoundUpdateIsInstalledOnlyWhenChosenAndOnlyIfItsDigestMatches) {
    auto updater = makeUpdater("offer", "0.1.0");
    updates_->checkForUpdates();
    ShownAlert alert = answerAlert("Later");
    EXPECT_EQ(alert.message, "Update Available");
    EXPECT_EQ(alert.informative,
              "Quindle 9.0.0 is available. You have 0.1.0. Would you like to download and "
              "install it?");
    EXPECT_EQ(alert.buttons, (QStringList{"Install Update", "Later"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return updater->canCheckForUpdates(); }, 5000));
    EXPECT_EQ(readFile(dir / "quindle"), "old build");

    updates_->checkForUpdates();
    answerAlert("Install Update");
    ASSERT_TRUE(QTest::qWaitFor([&] { return relaunches == 1; }, 20000));
    EXPECT_EQ(readFile(dir / "quindle"), readFile(assetFile()));
    EXPECT_TRUE(std::filesystem::status(dir / "quindle").permissions() >=
                std::filesystem::perms::owner_exec);

    // A download that does not match the feed's digest leaves the executable alone.
    std::ofstream(dir / "quindle", std::ios::binary | std::ios::trunc) << "old build";
    auto tampered = makeUpdater("tampered", "0.1.0");
    updates_->checkForUpdates();
    answerAlert("Install Update");
    alert = answerAlert("OK");
    EXPECT_EQ(alert.message, "Update Error");
    EXPECT_EQ(alert.informative, "The downloaded update does not match its SHA-256 checksum");
    EXPECT_EQ(readFile(dir / "quindle"), "old build");
    EXPECT_EQ(relaunches, 1);
}

TEST(LaunchAtLoginTest, TheEntryStartsTheQuindleCommandNeverTheDesktopShell) {
    test::TempDir dir;
    const auto makeProgram = [](const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    };
    // Installed: <prefix>/libexec/quindle/quindle-gui beside <prefix>/bin/quindle.
    makeProgram(dir / "usr/bin/quindle");
    makeProgram(dir / "usr/libexec/quindle/quindle-gui");
    EXPECT_EQ(launcherExecutable(dir / "usr/libexec/quindle/quindle-gui"), dir / "usr/bin/quindle");
    // A build folder keeps both side by side.
    makeProgram(dir / "build/quindle");
    makeProgram(dir / "build/quindle-gui");
    EXPECT_EQ(launcherExecutable(dir / "build/quindle-gui"), dir / "build/quindle");
    // Nothing found: the command on the PATH; any other program starts itself.
    makeProgram(dir / "alone/quindle-gui");
    EXPECT_EQ(launcherExecutable(dir / "alone/quindle-gui"), "quindle");
    EXPECT_EQ(launcherExecutable("/opt/q/quindle"), "/opt/q/quindle");
}

TEST(LaunchAtLoginTest, SwitchWritesAndRemovesTheAutostartEntry) {
    test::TempDir dir;
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("XDG_CONFIG_HOME", (dir / "xdg").c_str(), 1);
    ConfigManager config{dir / "config", systemParts.tasks()};
    GeneralSettingsView view(config);
    auto* launch = view.findChild<QCheckBox*>(QStringLiteral("launchAtLogin"));
    ASSERT_NE(launch, nullptr);
    const auto entry = dir / "xdg/autostart/quindle.desktop";
    EXPECT_EQ(autostartEntryPath(), entry);
    ASSERT_FALSE(std::filesystem::exists(entry));

    launch->setChecked(true);
    EXPECT_TRUE(config.loadSettings().launchAtLogin);
    const std::string text = readFile(entry);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"" + launcherExecutable(currentExecutable()).string() + "\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);

    launch->setChecked(false);
    EXPECT_FALSE(config.loadSettings().launchAtLogin);
    EXPECT_FALSE(std::filesystem::exists(entry));

    // Exec quoting: spaces, quotes and a literal percent sign survive the desktop-entry rules.
    EXPECT_NE(autostartEntry("/opt/my apps/\"q\"%1").find(R"(Exec="/opt/my apps/\"q\"%%1")"),
              std::string::npos);
    if (previous != nullptr) {
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
}  // namespace quindle
