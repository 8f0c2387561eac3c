// The Secret Service adapter and the settings' secrets against a real keyring: a private
// session bus (dbus-daemon) with gnome-keyring-daemon on it, its login keyring created and
// unlocked with a known password in a temporary home.
//
// GLib keeps one session-bus connection per process, so each case needs a process of its own:
// CTest runs them so (run the executable with --gtest_filter for a single case).
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <cstdlib>
#include <fstream>

#include "JsonText.h"
#include "PrivateKeyring.h"
#include "TempDir.h"
#include "model/ConfigManager.h"
#include "platform/AtomicFile.h"
#include "platform/SecretStore.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;
using test::memberText;

using Status = SecretStore::Status;

class KeyringTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(config());
        bus_ = std::make_unique<test::PrivateKeyring>(dir.path());
        ASSERT_TRUE(bus_->busUp()) << bus_->busOutput();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    }
    void TearDown() override {
        bus_.reset();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    void startKeyring() { ASSERT_EQ(bus_->startKeyring(), 0) << bus_->toolOutput(); }
    /// Locks the default keyring, as the desktop does on a timeout or when the screen locks.
    void lockKeyring() { ASSERT_EQ(bus_->lock(), 0) << bus_->toolOutput(); }

    std::filesystem::path config() const { return dir.path() / "config"; }

    test::TempDir dir;
    std::unique_ptr<test::PrivateKeyring> bus_;
};

TEST_F(KeyringTest, StoresLooksUpAndRemovesPerConfiguration) {
    startKeyring();
    auto store = desktopSecretStore("/home/a/.config/Quindle");
    auto other = desktopSecretStore("/home/a/other-config");
    ASSERT_TRUE(store);
    EXPECT_EQ(store->probe().status, Status::ok);
    EXPECT_EQ(store->lookup("claudeApiKey").status, Status::notFound);

    EXPECT_EQ(store->store("claudeApiKey", "Quindle: AI provider API key", "sk-ä-1").status,
              Status::ok);
    EXPECT_EQ(other->store("claudeApiKey", "Quindle: AI provider API key", "sk-other").status,
              Status::ok);
    EXPECT_EQ(store->store("claudeApiKey", "Quindle: AI provider API key", "sk-ä-2").status,
              Status::ok);  // replaces, does not add

    const auto found = store->lookup("claudeApiKey");
    EXPECT_EQ(found.status, Status::ok);
    EXPECT_EQ(found.value, "sk-ä-2");
    EXPECT_EQ(other->lookup("claudeApiKey").value, "sk-other");

    EXPECT_EQ(store->remove("claudeApiKey").status, Status::ok);
    EXPECT_EQ(store->lookup("claudeApiKey").status, Status::notFound);
    EXPECT_EQ(store->remove("claudeApiKey").status, Status::notFound);
    EXPECT_EQ(other->lookup("claudeApiKey").value, "sk-other");
}

TEST_F(KeyringTest, SettingsMoveIntoTheKeyringAndComeBackAtTheNextStart) {
    startKeyring();
    std::ofstream(config() / "settings.json")
        << R"({"serverPort":9000,"claudeApiKey":"sk-live-1","cloudRefreshToken":"rt-live-1"})";
    boost::asio::io_context background;
    {
        ConfigManager settings(config(), background.get_executor());
        EXPECT_EQ(settings.useSecretStore(desktopSecretStore(config().string())), std::nullopt);
        settings.drainWrites();
        std::string text;
        ASSERT_FALSE(readWholeFile(settings.settingsPath(), text));
        EXPECT_EQ(text.find("sk-live-1"), std::string::npos) << text;
        EXPECT_EQ(text.find("rt-live-1"), std::string::npos) << text;
        const auto file = boost::json::parse(text).as_object();
        EXPECT_EQ(memberText(file, "claudeApiKey"), SettingsSecrets::kMarker);
        EXPECT_EQ(file.at("serverPort").as_int64(), 9000);
    }
    // What the keyring holds, asked directly.
    EXPECT_EQ(desktopSecretStore(config().string())->lookup("claudeApiKey").value, "sk-live-1");
    EXPECT_EQ(desktopSecretStore(config().string())->lookup("cloudRefreshToken").value,
              "rt-live-1");

    ConfigManager restarted(config(), background.get_executor());
    EXPECT_EQ(restarted.useSecretStore(desktopSecretStore(config().string())), std::nullopt);
    EXPECT_EQ(restarted.claudeApiKey(), "sk-live-1");
    EXPECT_EQ(restarted.loadSettings().cloudRefreshToken, "rt-live-1");
}

TEST_F(KeyringTest, ALockedKeyringIsReportedAndRefusesWithoutAPrompt) {
    startKeyring();
    auto store = desktopSecretStore(config().string());
    ASSERT_EQ(store->store("claudeApiKey", "Quindle: AI provider API key", "sk-1").status,
              Status::ok);
    std::ofstream(config() / "settings.json")
        << R"({"claudeApiKey":")" << SettingsSecrets::kMarker << R"("})";
    lockKeyring();

    EXPECT_EQ(store->probe().status, Status::locked);
    EXPECT_EQ(store->lookup("claudeApiKey").status, Status::locked);
    EXPECT_EQ(store->store("cloudRefreshToken", "Quindle: cloud sign-in", "rt-1").status,
              Status::locked);

    boost::asio::io_context background;
    ConfigManager settings(config(), background.get_executor());
    EXPECT_EQ(settings.useSecretStore(store),
              "The desktop keyring is locked: AI generation (its API key) is unavailable until "
              "it is unlocked.");
    EXPECT_EQ(settings.claudeApiKey(), std::nullopt);
    // A sign-in while it is locked is kept in the file rather than lost.
    settings.updateSettings([](AppSettings& s) { s.cloudRefreshToken = "rt-1"; });
    settings.drainWrites();
    std::string text;
    ASSERT_FALSE(readWholeFile(settings.settingsPath(), text));
    const auto file = boost::json::parse(text).as_object();
    EXPECT_EQ(memberText(file, "cloudRefreshToken"), "rt-1");
    EXPECT_EQ(memberText(file, "claudeApiKey"), SettingsSecrets::kMarker);
}

TEST_F(KeyringTest, ABusWithoutASecretServiceIsNoKeyring) {
    auto store = desktopSecretStore(config().string());
    ASSERT_TRUE(store);
    EXPECT_EQ(store->probe().status, Status::unavailable);

    std::ofstream(config() / "settings.json") << R"({"claudeApiKey":"sk-1"})";
    boost::asio::io_context background;
    ConfigManager settings(config(), background.get_executor());
    EXPECT_EQ(settings.useSecretStore(store), std::nullopt);
    settings.updateSettings([](AppSettings& s) { s.serverPort = 9001; });
    settings.drainWrites();
    std::string text;
    ASSERT_FALSE(readWholeFile(settings.settingsPath(), text));
    EXPECT_EQ(memberText(boost::json::parse(text).as_object(), "claudeApiKey"), "sk-1");
}

TEST(KeyringNoBusTest, WithoutASessionBusThereIsNoKeyringToAsk) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = runtime != nullptr ? runtime : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    test::TempDir empty;
    ::setenv("XDG_RUNTIME_DIR", empty.path().c_str(), 1);  // no "bus" socket in it
    EXPECT_EQ(desktopSecretStore("/tmp/config"), nullptr);
    if (runtime != nullptr) {
        ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

}  // namespace
}  // namespace quindle
