// The settings' secrets in a keyring: migration out of settings.json, the file as the fallback,
// a locked keyring, clearing and replacing. The keyring here is an in-memory fake; the same
// paths against a real Secret Service are in tests/platform/KeyringTest.cpp.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <fstream>

#include "FakeSecretStore.h"
#include "JsonText.h"
#include "TempDir.h"
#include "model/ConfigManager.h"
#include "platform/AtomicFile.h"

namespace quindle {
namespace {

using test::memberText;

using Status = SecretStore::Status;
const std::string kMarker = SettingsSecrets::kMarker;

class SettingsSecretsTest : public ::testing::Test {
  protected:
    SettingsSecretsTest() { std::filesystem::create_directories(dir.path() / "Quindle"); }

    std::unique_ptr<ConfigManager> makeStore() {
        return std::make_unique<ConfigManager>(dir.path() / "Quindle", io.get_executor());
    }
    void writeSettings(const std::string& json) {
        std::ofstream(dir.path() / "Quindle" / "settings.json", std::ios::binary) << json;
    }
    /// settings.json as written, after every queued write.
    boost::json::object fileSettings(ConfigManager& store) {
        store.drainWrites();
        std::string text;
        EXPECT_FALSE(readWholeFile(store.settingsPath(), text));
        return boost::json::parse(text).as_object();
    }

    test::TempDir dir;
    // The background executor: runs only when a test runs it, so a keyring retry happens
    // exactly where the test says.
    boost::asio::io_context io;
    std::shared_ptr<test::FakeSecretStore> keyring = std::make_shared<test::FakeSecretStore>();
};

TEST_F(SettingsSecretsTest, SecretsInTheFileMoveToTheKeyringAndTheFileKeepsMarkers) {
    writeSettings(R"({"serverPort":9000,"claudeApiKey":"sk-one","cloudRefreshToken":"rt-one",
                      "cloudAccessToken":"at-one"})");
    {
        auto store = makeStore();
        EXPECT_EQ(store->useSecretStore(keyring), std::nullopt);
        const auto file = fileSettings(*store);
        EXPECT_EQ(memberText(file, "claudeApiKey"), kMarker);
        EXPECT_EQ(memberText(file, "cloudRefreshToken"), kMarker);
        EXPECT_EQ(memberText(file, "cloudAccessToken"),
                  "at-one");  // short-lived: stays in the file
        EXPECT_EQ(file.at("serverPort").as_int64(), 9000);
        EXPECT_EQ(keyring->entries(),
                  (std::map<std::string, std::string>{{"claudeApiKey", "sk-one"},
                                                      {"cloudRefreshToken", "rt-one"}}));
        EXPECT_EQ(store->claudeApiKey(), "sk-one");
        EXPECT_EQ(store->loadSettings().cloudRefreshToken, "rt-one");
    }
    // The next start reads them back from the keyring and stores nothing again.
    const int writes = keyring->writes();
    auto store = makeStore();
    EXPECT_EQ(store->useSecretStore(keyring), std::nullopt);
    EXPECT_EQ(store->claudeApiKey(), "sk-one");
    EXPECT_EQ(store->loadSettings().cloudRefreshToken, "rt-one");
    store->updateSettings([](AppSettings& s) { s.serverPort = 9001; });
    EXPECT_EQ(memberText(fileSettings(*store), "claudeApiKey"), kMarker);
    EXPECT_EQ(keyring->writes(), writes);
}

TEST_F(SettingsSecretsTest, WithoutSecretsTheKeyringIsNotAskedUntilOneIsEntered) {
    auto store = makeStore();
    EXPECT_EQ(store->useSecretStore(keyring), std::nullopt);
    EXPECT_EQ(keyring->probes(), 0);
    store->updateSettings([](AppSettings& s) { s.claudeApiKey = "sk-typed"; });
    EXPECT_EQ(memberText(fileSettings(*store), "claudeApiKey"), kMarker);
    EXPECT_EQ(keyring->entries(),
              (std::map<std::string, std::string>{{"claudeApiKey", "sk-typed"}}));
}

TEST_F(SettingsSecretsTest, WhatTheKeyringDoesNotTakeStaysInTheFileUntilItDoes) {
    for (const Status refusal : {Status::locked, Status::failed, Status::unavailable}) {
        SCOPED_TRACE(static_cast<int>(refusal));
        writeSettings(R"({"claudeApiKey":"sk-one"})");
        keyring = std::make_shared<test::FakeSecretStore>();
        keyring->setStatus(refusal);
        auto store = makeStore();
        EXPECT_EQ(store->useSecretStore(keyring), std::nullopt);
        EXPECT_EQ(memberText(fileSettings(*store), "claudeApiKey"), "sk-one");
        EXPECT_EQ(store->claudeApiKey(), "sk-one");
        keyring->setStatus(Status::ok);
        store->updateSettings([](AppSettings& s) { s.serverPort = 9001; });
        // A keyring missing at start-up is not asked again while Quindle runs.
        EXPECT_EQ(memberText(fileSettings(*store), "claudeApiKey"),
                  refusal == Status::unavailable ? std::string("sk-one") : kMarker);
    }
}

TEST_F(SettingsSecretsTest, WithoutAKeyringSecretsStayInTheFile) {
    writeSettings(R"({"claudeApiKey":"sk-one"})");
    auto store = makeStore();
    EXPECT_EQ(store->useSecretStore(nullptr), std::nullopt);
    store->updateSettings([](AppSettings& s) { s.cloudRefreshToken = "rt-two"; });
    const auto file = fileSettings(*store);
    EXPECT_EQ(memberText(file, "claudeApiKey"), "sk-one");
    EXPECT_EQ(memberText(file, "cloudRefreshToken"), "rt-two");
}

TEST_F(SettingsSecretsTest, AMarkerWithoutAKeyringIsReportedAndKept) {
    writeSettings(R"({"claudeApiKey":")" + kMarker + R"("})");
    auto store = makeStore();
    const auto notice = store->useSecretStore(nullptr);
    ASSERT_TRUE(notice);
    EXPECT_EQ(*notice,
              "The desktop keyring cannot be reached (no session bus): AI generation (its API "
              "key) is unavailable until Quindle runs where the keyring is, or it is entered "
              "again.");
    EXPECT_EQ(store->claudeApiKey(), std::nullopt);
    // Another save must not lose the key that is still in the keyring elsewhere.
    store->updateSettings([](AppSettings& s) { s.serverPort = 9001; });
    EXPECT_EQ(memberText(fileSettings(*store), "claudeApiKey"), kMarker);
}

TEST_F(SettingsSecretsTest, ALockedKeyringIsReportedOnceAndReadWhenUnlocked) {
    writeSettings(R"({"claudeApiKey":")" + kMarker + R"(","cloudRefreshToken":")" + kMarker +
                  R"("})");
    keyring->put("claudeApiKey", "sk-one");
    keyring->put("cloudRefreshToken", "rt-one");
    keyring->setStatus(Status::locked);
    auto store = makeStore();
    EXPECT_EQ(store->useSecretStore(keyring),
              "The desktop keyring is locked: AI generation (its API key) and cloud sync (its "
              "sign-in) are unavailable until it is unlocked.");
    EXPECT_EQ(store->claudeApiKey(), std::nullopt);
    io.run();  // the retry that reading the key asked for: still locked
    io.restart();
    store->updateSettings([](AppSettings& s) { s.serverPort = 9001; });
    EXPECT_EQ(memberText(fileSettings(*store), "claudeApiKey"), kMarker);

    // Retries are spaced out by seconds; a new start has no retry behind it yet.
    store.reset();
    store = makeStore();
    EXPECT_TRUE(store->useSecretStore(keyring));
    keyring->setStatus(Status::ok);
    EXPECT_EQ(store->claudeApiKey(), std::nullopt);  // asks the keyring in the background
    io.run();
    EXPECT_EQ(store->claudeApiKey(), "sk-one");
    EXPECT_EQ(store->loadSettings().cloudRefreshToken, "rt-one");
}

TEST_F(SettingsSecretsTest, ANewValueWinsOverTheOneTheLockedKeyringHolds) {
    writeSettings(R"({"claudeApiKey":")" + kMarker + R"("})");
    keyring->put("claudeApiKey", "sk-old");
    keyring->setStatus(Status::locked);
    auto store = makeStore();
    EXPECT_TRUE(store->useSecretStore(keyring));
    EXPECT_EQ(store->claudeApiKey(), std::nullopt);  // queues a look into the keyring
    store->updateSettings([](AppSettings& s) { s.claudeApiKey = "sk-new"; });
    EXPECT_EQ(memberText(fileSettings(*store), "claudeApiKey"),
              "sk-new");  // the keyring refused it
    keyring->setStatus(Status::ok);
    io.run();  // the queued look finds the old key, which must not replace the new one
    EXPECT_EQ(store->claudeApiKey(), "sk-new");
}

TEST_F(SettingsSecretsTest, ASecretClearedWhileTheKeyringIsLockedStaysCleared) {
    writeSettings(R"({"cloudRefreshToken":")" + kMarker + R"("})");
    keyring->put("cloudRefreshToken", "rt-one");
    keyring->setStatus(Status::locked);
    auto store = makeStore();
    EXPECT_TRUE(store->useSecretStore(keyring));
    store->clearSecret("cloudRefreshToken");  // signing out
    EXPECT_FALSE(fileSettings(*store).contains("cloudRefreshToken"));

    keyring->setStatus(Status::ok);
    EXPECT_EQ(store->loadSettings().cloudRefreshToken, std::nullopt);
    io.run();  // a look into the keyring, had the secret still been waited for
    EXPECT_EQ(store->loadSettings().cloudRefreshToken, std::nullopt);
    store->updateSettings([](AppSettings& s) { s.serverPort = 9001; });
    EXPECT_FALSE(fileSettings(*store).contains("cloudRefreshToken"));
    EXPECT_TRUE(keyring->entries().empty()) << "the unlocked keyring still holds the token";
}

TEST_F(SettingsSecretsTest, AClearedSecretLeavesTheKeyringToo) {
    writeSettings(R"({"claudeApiKey":"sk-one","cloudRefreshToken":"rt-one"})");
    auto store = makeStore();
    EXPECT_EQ(store->useSecretStore(keyring), std::nullopt);
    store->drainWrites();
    store->updateSettings([](AppSettings& s) { s.cloudRefreshToken.reset(); });
    const auto file = fileSettings(*store);
    EXPECT_FALSE(file.contains("cloudRefreshToken"));
    EXPECT_EQ(keyring->entries(), (std::map<std::string, std::string>{{"claudeApiKey", "sk-one"}}));
}

TEST_F(SettingsSecretsTest, AMarkerTheKeyringCannotMatchIsReportedAndDropped) {
    writeSettings(R"({"claudeApiKey":")" + kMarker + R"("})");
    auto store = makeStore();
    EXPECT_EQ(store->useSecretStore(keyring),
              "The desktop keyring no longer holds what AI generation (its API key) needs: "
              "enter it again.");
    EXPECT_FALSE(fileSettings(*store).contains("claudeApiKey"));
}

}  // namespace
}  // namespace quindle
