#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "CloudTestSupport.h"
#include "cloud/CloudSyncError.h"
#include "model/JsonCodec.h"

namespace quindle {
namespace {

using namespace test;
namespace json = boost::json;

class CloudAccountTest : public ::testing::Test {
  protected:
    CloudFixture fx;

    std::string readSettingsFile() {
        std::ifstream in(fx.config().settingsPath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    /// Runs @p operation and returns the CloudSyncError description it failed with.
    std::string authFailure(boost::asio::awaitable<void> operation) {
        try {
            fx.run(std::move(operation));
        } catch (const CloudSyncError& e) {
            return e.description();
        }
        ADD_FAILURE() << "the operation did not fail with a CloudSyncError";
        return {};
    }
};

TEST_F(CloudAccountTest, StoredCredentialsAreTakenUpAtConstruction) {
    struct Case {
        std::optional<std::string> token, userId, email;
        bool authenticated;
    };
    for (const Case& c : {Case{"T", "U", "ada@example.com", true},
                          Case{"T", std::nullopt, "ada@example.com", false},
                          Case{std::nullopt, "U", std::nullopt, false}}) {
        fx.config().updateSettings([&](AppSettings& s) {
            s.cloudAccessToken = c.token;
            s.cloudUserId = c.userId;
            s.cloudUserEmail = c.email;
        });
        const auto service = fx.makeService();
        EXPECT_EQ(service->isAuthenticated(), c.authenticated);
        EXPECT_EQ(service->state().userEmail, c.email);
    }
    EXPECT_TRUE(fx.backend().requests().empty());
}

TEST_F(CloudAccountTest, SignInStoresTheSessionNotifiesOnTheMainThreadAndDownloads) {
    const auto service = fx.makeService();
    std::vector<std::pair<std::thread::id, CloudSyncState>> seen;
    std::mutex seenMutex;
    service->addListener([&] {
        std::lock_guard lock(seenMutex);
        seen.emplace_back(std::this_thread::get_id(), service->state());
    });
    fx.config().updateSettings([](AppSettings& s) { s.serverPort = 9911; });
    fx.backend().createUser("ada@example.com", "correct horse");

    fx.run(service->signIn("ada@example.com", "correct horse"));
    fx.mainThread().drain();

    const CloudSyncState state = service->state();
    EXPECT_TRUE(state.isAuthenticated);
    EXPECT_EQ(state.userEmail, "ada@example.com");
    EXPECT_TRUE(state.lastSyncDate.has_value());  // the download after the sign-in
    EXPECT_FALSE(state.isSyncing);
    const AppSettings settings = fx.config().loadSettings();
    ASSERT_TRUE(settings.cloudAccessToken && settings.cloudRefreshToken && settings.cloudUserId);
    EXPECT_EQ(settings.cloudUserEmail, "ada@example.com");
    EXPECT_EQ(settings.serverPort, 9911);
    EXPECT_EQ(decodeSettings(readSettingsFile()), settings);

    {
        std::lock_guard lock(seenMutex);
        ASSERT_FALSE(seen.empty());
        for (const auto& [thread, _] : seen) {
            EXPECT_EQ(thread, fx.mainThread().id());
        }
        EXPECT_TRUE(seen.back().second.isAuthenticated);
    }

    const auto requests = fx.backend().requests();
    const auto lines = requestLines(requests);
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[0], "POST /auth/v1/token?grant_type=password");
    EXPECT_EQ(lines[1].rfind("GET /rest/v1/profiles?", 0), 0U);
    EXPECT_EQ(lines[2].rfind("GET /rest/v1/buttons?", 0), 0U);
    EXPECT_EQ(lines[3].rfind("GET /rest/v1/actions?", 0), 0U);
    const auto& headers = requests[0].at("headers").as_object();
    EXPECT_EQ(text(headers.at("apikey")), fx.backend().anonKey());
    EXPECT_EQ(headers.at("content-type"), "application/json");
    EXPECT_FALSE(headers.contains("authorization"));
    EXPECT_EQ(json::parse(requests[0].at("body").as_string()),
              json::parse(R"({"email":"ada@example.com","password":"correct horse"})"));

    const std::string log = fx.logs().all();
    EXPECT_TRUE(fx.logs().contains("CloudSyncService: Attempting login for ada@example.com to " +
                                   fx.backend().url() +
                                   " with key: " + fx.backend().anonKey().substr(0, 20) + "..."));
    EXPECT_TRUE(fx.logs().contains("CloudSyncService: Signed in as ada@example.com"));
    EXPECT_TRUE(fx.logs().contains("CloudSync: Synced 0 profiles from cloud"));
    EXPECT_EQ(log.find("correct horse"), std::string::npos);
    EXPECT_EQ(log.find(*settings.cloudAccessToken), std::string::npos);
    EXPECT_EQ(log.find(*settings.cloudRefreshToken), std::string::npos);
}

TEST_F(CloudAccountTest, RefusedSignInShowsTheServersMessageInOrderOfPreference) {
    const auto service = fx.makeService();
    struct Case {
        int status;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {400, R"({"error":"invalid_grant","error_description":"Bad e-mail","msg":"m"})",
         "Bad e-mail"},
        {400, R"({"message":"second","msg":"first","error":"fourth"})", "first"},
        {400, R"({"msg":42,"error_description":null,"message":"text wins"})", "text wins"},
        {429, R"({"error":"over_request_rate_limit"})", "over_request_rate_limit"},
        {400, R"({"code":400,"error_code":"x"})", "Authentication failed (code: 400)"},
        {400, R"(["error_description"])", "Authentication failed (code: 400)"},
        {500, "<html><body>Bad gateway</body></html>", "Authentication failed (code: 500)"},
    };
    for (const Case& c : cases) {
        fx.backend().addRule({{"path", "/auth/v1/token"}, {"status", c.status}, {"body", c.body}});
        EXPECT_EQ(authFailure(service->signIn("ada@example.com", "pw")), c.expected) << c.body;
        EXPECT_TRUE(fx.logs().contains("CloudSyncService: Auth error (status " +
                                       std::to_string(c.status) + "): " + c.body));
    }
    // A body that is not UTF-8 is logged as "No response".
    fx.backend().addRule({{"path", "/auth/v1/token"}, {"status", 400}, {"body_hex", "c328ff"}});
    EXPECT_EQ(authFailure(service->signIn("ada@example.com", "pw")),
              "Authentication failed (code: 400)");
    EXPECT_TRUE(fx.logs().contains("CloudSyncService: Auth error (status 400): No response"));

    // The backend's own refusal of a wrong password.
    fx.backend().createUser("ada@example.com", "right");
    EXPECT_EQ(authFailure(service->signIn("ada@example.com", "wrong")),
              "Invalid login credentials");
    EXPECT_FALSE(service->isAuthenticated());
}

TEST_F(CloudAccountTest, FailedSignInKeepsTheEarlierCredentials) {
    const auto service = fx.makeService();
    fx.signIn(*service);
    const AppSettings before = fx.config().loadSettings();
    EXPECT_EQ(authFailure(service->signIn("ada@example.com", "wrong")),
              "Invalid login credentials");
    fx.mainThread().drain();
    EXPECT_TRUE(service->isAuthenticated());
    EXPECT_EQ(service->state().userEmail, "ada@example.com");
    EXPECT_EQ(fx.config().loadSettings(), before);
}

TEST_F(CloudAccountTest, MissingProjectSettingsMeanNotConfigured) {
    fx.config().updateSettings([](AppSettings& s) { s.supabaseUrl.reset(); });
    const auto service = fx.makeService();
    EXPECT_EQ(authFailure(service->signIn("a@b.c", "pw")), "Supabase not configured");
    EXPECT_TRUE(fx.logs().contains("CloudSyncService: Not configured - URL: nil, Key: present"));
    EXPECT_EQ(authFailure(service->signUp("a@b.c", "pw")), "Supabase not configured");
    EXPECT_EQ(authFailure(service->resetPassword("a@b.c")), "Supabase not configured");
    EXPECT_TRUE(fx.backend().requests().empty());
    EXPECT_EQ(fx.logs().lines().size(), 1U);
}

TEST_F(CloudAccountTest, TransportFailureReachesTheCallerUnchanged) {
    const auto service = fx.makeService();
    fx.backend().addRule({{"path", "/auth/v1/token"}, {"drop", true}});
    EXPECT_THROW(fx.run(service->signIn("a@b.c", "pw")), HttpTransportError);
    EXPECT_FALSE(service->isAuthenticated());
}

TEST_F(CloudAccountTest, SignInSucceedsWhenTheFollowingDownloadFails) {
    const auto service = fx.makeService();
    fx.backend().addRule({{"path", "/rest/v1/profiles"}, {"status", 503}, {"body", "{}"}});
    fx.signIn(*service);
    EXPECT_TRUE(service->isAuthenticated());
    EXPECT_FALSE(service->state().lastSyncDate.has_value());
    EXPECT_EQ(requestLines(fx.backend().requests()).size(), 2U);  // sign-in, profiles
}

TEST_F(CloudAccountTest, SignUpAccepts201AndRunsNoDownload) {
    fx.backend().configure({{"signup_status", 201}});
    const auto service = fx.makeService();
    fx.run(service->signUp("new@example.com", "secret1"));
    fx.mainThread().drain();
    EXPECT_TRUE(service->isAuthenticated());
    EXPECT_EQ(service->state().userEmail, "new@example.com");
    EXPECT_EQ(fx.config().loadSettings().cloudUserEmail, "new@example.com");
    EXPECT_EQ(requestLines(fx.backend().requests()),
              std::vector<std::string>{"POST /auth/v1/signup"});
    EXPECT_TRUE(fx.logs().contains("CloudSyncService: Attempting signup for new@example.com"));
    EXPECT_TRUE(fx.logs().contains("CloudSyncService: Signed up as new@example.com"));

    EXPECT_EQ(authFailure(service->signUp("new@example.com", "secret1")),
              "User already registered");
    EXPECT_TRUE(fx.logs().contains("CloudSyncService: Signup error (status 422): "));
}

TEST_F(CloudAccountTest, SignUpWithoutASessionFailsToDecodeAndStaysSignedOut) {
    // With e-mail confirmation pending the backend answers 200 with the user and no tokens.
    fx.backend().configure({{"autoconfirm", false}});
    const auto service = fx.makeService();
    const AppSettings before = fx.config().loadSettings();
    EXPECT_THROW(fx.run(service->signUp("new@example.com", "secret1")), JsonDecodeError);
    fx.mainThread().drain();
    EXPECT_FALSE(service->isAuthenticated());
    EXPECT_EQ(fx.config().loadSettings(), before);
}

TEST_F(CloudAccountTest, PasswordResetAcceptsOnly200) {
    const auto service = fx.makeService();
    fx.run(service->resetPassword("ada@example.com"));
    EXPECT_TRUE(
        fx.logs().contains("CloudSyncService: Requesting password reset for ada@example.com"));
    EXPECT_TRUE(
        fx.logs().contains("CloudSyncService: Password reset email sent to ada@example.com"));
    const auto request = fx.backend().requests().at(0);
    EXPECT_EQ(request.at("target"), "/auth/v1/recover");
    EXPECT_EQ(json::parse(request.at("body").as_string()),
              json::parse(R"({"email":"ada@example.com"})"));

    fx.backend().configure({{"recover_status", 204}});
    EXPECT_EQ(authFailure(service->resetPassword("ada@example.com")),
              "Password reset failed (code: 204)");
    EXPECT_TRUE(fx.logs().contains("CloudSyncService: Password reset error (status 204): "));
    EXPECT_FALSE(service->isAuthenticated());
}

TEST_F(CloudAccountTest, SignOutClearsTheAccountAndKeepsEverythingElse) {
    fx.config().updateSettings([](AppSettings& s) {
        s.cloudEnabled = true;
        s.autoSyncEnabled = false;
    });
    const auto service = fx.makeService();
    fx.signIn(*service);
    const auto lastSync = service->state().lastSyncDate;
    ASSERT_TRUE(lastSync);

    service->signOut();
    fx.mainThread().drain();
    EXPECT_FALSE(service->isAuthenticated());
    EXPECT_FALSE(service->state().userEmail);
    EXPECT_EQ(service->state().lastSyncDate, lastSync);
    const AppSettings settings = decodeSettings(readSettingsFile());
    EXPECT_FALSE(settings.cloudUserId || settings.cloudAccessToken || settings.cloudRefreshToken ||
                 settings.cloudUserEmail);
    EXPECT_TRUE(settings.cloudEnabled);
    EXPECT_FALSE(settings.autoSyncEnabled);
    EXPECT_EQ(settings.supabaseUrl, fx.backend().url());
    const auto requestsBefore = fx.backend().requests().size();

    // Signing out again is harmless and still writes the cleared settings.
    std::filesystem::remove(fx.config().settingsPath());
    service->signOut();
    EXPECT_FALSE(decodeSettings(readSettingsFile()).cloudAccessToken);
    EXPECT_EQ(fx.backend().requests().size(), requestsBefore);
}

TEST_F(CloudAccountTest, StoringTheSessionDoesNotWriteOverSettingsChangedMeanwhile) {
    const auto service = fx.makeService();
    fx.backend().createUser("ada@example.com", "correct horse");
    fx.backend().addRule({{"path", "/auth/v1/token"}, {"delay", 0.5}});
    auto signIn = boost::asio::co_spawn(fx.parts().tasks(),
                                        service->signIn("ada@example.com", "correct horse"),
                                        boost::asio::use_future);
    ASSERT_TRUE(eventually([&] { return !fx.backend().requests().empty(); }));
    fx.config().updateSettings([](AppSettings& s) {
        s.serverPort = 9100;
        s.claudeApiKey = "sk-test";
    });
    signIn.get();
    const AppSettings settings = fx.config().loadSettings();
    EXPECT_EQ(settings.serverPort, 9100);
    EXPECT_EQ(settings.claudeApiKey, "sk-test");
    EXPECT_EQ(settings.cloudUserEmail, "ada@example.com");
}

}  // namespace
}  // namespace quindle
