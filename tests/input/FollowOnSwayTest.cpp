// A connection that follows the app in front, on headless sway: the server's FocusFollow fed by
// the wlroots watch, as the program wires them, and a WebSocket client that switched following
// on.
#include <gtest/gtest.h>

#include "RunUntil.h"
#include "ServerFixture.h"
#include "SharedSway.h"
#include "platform/AsioMainQueue.h"
#include "platform/FocusWatch.h"
#include "server/FocusFollow.h"

namespace quindle {
namespace {

using test::makeProfile;

class FollowOnSwayTest : public test::ServerFixture {
  protected:
    void SetUp() override {
        sway_ = &test::sharedSway();
        if (sway_->socket().empty()) {
            GTEST_SKIP() << "headless sway did not start: " << sway_->log();
        }
        auto editor = makeProfile("editor");
        editor.apps = std::vector<std::string>{"ORG.QUINDLE.EDITOR"};
        config->saveProfiles({makeProfile("home"), editor});
        ServerFixture::SetUp();
        watch_ =
            makeWlrootsFocusWatch(queue_, sway_->socket(),
                                  {std::chrono::milliseconds(50), std::chrono::milliseconds(100)});
        subscription_ = watch_->subscribe([this](const FocusStatus& status) {
            focus_.focused(status.appId, status.error);
            lastAppId_ = status.appId;
        });
    }
    void TearDown() override {
        subscription_.reset();
        watch_.reset();
        ServerFixture::TearDown();
    }
    void customize(ServerServices& services) override { services.focus = &focus_; }

    /// Runs the main queue until the watch has seen @p appId in front.
    bool seen(const std::string& appId) {
        return test::runUntil(queue_, [&] { return lastAppId_ == appId; });
    }
    static std::string profileOf(const boost::json::object& message) {
        const auto& id = message.at("profileId");
        return id.is_null() ? "null" : std::string(id.as_string());
    }

    test::HeadlessSway* sway_ = nullptr;
    AsioMainQueue queue_;
    FocusFollow focus_{*config};
    std::unique_ptr<FocusWatch> watch_;
    std::unique_ptr<WatchSubscription> subscription_;
    std::string lastAppId_ = "(none yet)";
};

TEST_F(FollowOnSwayTest, AFollowingConnectionIsToldTheClaimingProfileAndNoneOnceTheAppLeaves) {
    ASSERT_TRUE(seen(""));
    auto client = connect();
    client->send(R"({"type":"followApps","on":true})");
    auto message = client->readType("focusedApp");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->at("appId").as_string(), "");

    auto editor = test::openSwayWindow(*sway_, "org.quindle.Editor");
    ASSERT_TRUE(seen("org.quindle.Editor"));
    message = client->readType("focusedApp");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->at("appId").as_string(), "org.quindle.Editor");
    EXPECT_EQ(profileOf(*message), "editor");

    auto other = test::openSwayWindow(*sway_, "org.quindle.Other");
    ASSERT_TRUE(seen("org.quindle.Other"));
    message = client->readType("focusedApp");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->at("appId").as_string(), "org.quindle.Other");
    EXPECT_EQ(profileOf(*message), "null");

    // The other window closes: the editor is in front again, and claimed again.
    test::closeWindow(other);
    ASSERT_TRUE(seen("org.quindle.Editor"));
    // (A compositor may report the moment with no window in front on its own.)
    do {
        message = client->readType("focusedApp");
        ASSERT_TRUE(message);
    } while (message->at("appId").as_string() == "");
    EXPECT_EQ(message->at("appId").as_string(), "org.quindle.Editor");
    EXPECT_EQ(profileOf(*message), "editor");
    test::closeWindow(editor);
}

}  // namespace
}  // namespace quindle
