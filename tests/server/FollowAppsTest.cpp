// Following the application in front over a real server: focusedApp to the connections that
// follow it, the profiles' apps edited through setProfileApps, and the app ids seen lately.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "ServerFixture.h"
#include "model/JsonCodec.h"
#include "server/FocusFollow.h"

namespace quindle {
namespace {

using test::makeProfile;

class FollowAppsTest : public test::ServerFixture {
  protected:
    void SetUp() override {
        auto mail = makeProfile("mail");
        // Matching ignores case, so "Thunderbird" here and "thunderbird" in web name the same app.
        mail.apps = std::vector<std::string>{"org.gnome.Evolution", "Thunderbird"};
        auto web = makeProfile("web");
        web.apps = std::vector<std::string>{"firefox", "thunderbird"};  // mail comes first
        // home comes first and claims no apps yet; profile order decides which profile claims an
        // app named twice.
        config->saveProfiles({makeProfile("home"), mail, web});
        ServerFixture::SetUp();
    }
    // The server gets this fixture's FocusFollow, so focused calls made by a test reach its
    // connections.
    void customize(ServerServices& services) override { services.focus = &focus; }

    /// The next focusedApp of @p client as "appId -> profileId" ("null" when none claims it).
    static std::string nextFocus(test::WsTestClient& client) {
        const auto message = client.readType("focusedApp");
        // No focusedApp arrived, and "(none)" makes that visible in the comparison.
        if (!message) {
            return "(none)";
        }
        const auto& profile = message->at("profileId");
        return std::string(message->at("appId").as_string()) + " -> " +
               (profile.is_null() ? std::string("null") : std::string(profile.as_string()));
    }
    /// True when nothing reached @p client before the answer to a ping sent now.
    static bool nothingBeforePong(test::WsTestClient& client) {
        // Replies on one connection arrive in order, so if the first message read is the pong,
        // nothing was queued for this client before it.
        client.send(R"({"type":"ping"})");
        const auto text = client.read();
        return text && text->find(R"("type":"pong")") != std::string::npos;
    }

    // Shares the config store the server reads; 3 is the recent-app limit, which the recent-apps
    // test fills.
    FocusFollow focus{*config, 3};
};

TEST_F(FollowAppsTest, FollowersAreToldEachApplicationAndTheProfileThatClaimsIt) {
    // An app already in front before anyone follows is still reported when following starts.
    focus.focused("Firefox");
    auto follower = connect();
    auto bystander = connect();
    follower->send(R"({"type":"followApps","on":true})");
    // At once: the application in front when following starts, matched without case.
    EXPECT_EQ(nextFocus(*follower), "Firefox -> web");

    // thunderbird is named by both mail and web, and mail is listed first, so mail claims it. An
    // empty app id means no window in front and is claimed by no profile.
    const std::pair<const char*, const char*> changes[] = {
        {"thunderbird", "thunderbird -> mail"},  // the first profile that names it claims it
        {"org.gnome.Nautilus", "org.gnome.Nautilus -> null"},
        {"", " -> null"},  // no window in front
        {"ORG.GNOME.EVOLUTION", "ORG.GNOME.EVOLUTION -> mail"},
    };
    for (const auto& [appId, expected] : changes) {
        SCOPED_TRACE(appId);
        focus.focused(appId);
        EXPECT_EQ(nextFocus(*follower), expected);
    }
    // The same application again is no change; a connection that does not follow hears nothing.
    focus.focused("ORG.GNOME.EVOLUTION");
    EXPECT_TRUE(nothingBeforePong(*follower));
    EXPECT_TRUE(nothingBeforePong(*bystander));

    follower->send(R"({"type":"followApps","on":false})");
    EXPECT_TRUE(nothingBeforePong(*follower));  // the request has been handled
    focus.focused("firefox");
    EXPECT_TRUE(nothingBeforePong(*follower));
    // Turning following off removes the connection from the followers.
    EXPECT_EQ(focus.followerCount(), 0U);
}

TEST_F(FollowAppsTest, AClosedConnectionStopsFollowingAndAWatchThatCannotWorkSaysWhy) {
    auto follower = connect();
    follower->send(R"({"type":"followApps","on":true})");
    // Nothing has been focused yet, so the first report is an empty app claimed by no profile.
    EXPECT_EQ(nextFocus(*follower), " -> null");
    ASSERT_EQ(focus.followerCount(), 1U);
    follower->close();
    // The closed connection is dropped asynchronously, so the count is polled until it reaches
    // zero.
    EXPECT_TRUE(eventually([&] { return focus.followerCount() == 0; }));

    auto other = connect();
    other->send(R"({"type":"followApps","on":true})");
    EXPECT_EQ(nextFocus(*other), " -> null");
    // A second argument says why watching cannot work; followers receive it in an unavailable
    // member.
    focus.focused("", "Following the app in front is not available on GNOME (Wayland).");
    const auto message = other->readType("focusedApp");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->at("unavailable").as_string(),
              "Following the app in front is not available on GNOME (Wayland).");

    other->send(R"({"type":"followApps"})");
    const auto refused = other->readType("error");
    EXPECT_TRUE(refused) << "followApps without on is refused";
}

TEST_F(FollowAppsTest, RecentAppsAreTheLatestFirstEachOnceUpToTheLimit) {
    // Empty ids are skipped and A.ONE counts as a.one, becoming the newest entry under its new
    // spelling; with a limit of three, newest first, that gives d.four, c.three, A.ONE, and b.two
    // drops off.
    for (const char* appId : {"a.one", "b.two", "", "A.ONE", "c.three", "d.four"}) {
        focus.focused(appId);
    }
    auto client = connect();
    client->send(R"({"type":"recentApps"})");
    const auto reply = client->readType("recentApps");
    ASSERT_TRUE(reply);
    EXPECT_EQ(boost::json::serialize(reply->at("appIds")), R"(["d.four","c.three","A.ONE"])");
}

TEST_F(FollowAppsTest, SetProfileAppsStoresTheCleanedListAndRetellsTheFollowers) {
    focus.focused("org.gnome.Nautilus");
    auto editor = connect();
    auto follower = connect();
    follower->send(R"({"type":"followApps","on":true})");
    EXPECT_EQ(nextFocus(*follower), "org.gnome.Nautilus -> null");

    // The list holds padding, an empty entry and a duplicate differing only in case; stored, it is
    // trimmed, the empty one dropped and the first spelling kept.
    editor->send(R"({"type":"setProfileApps","profileId":"home",)"
                 R"("apps":[" org.gnome.Nautilus ","","ORG.gnome.nautilus","code"]})");
    EXPECT_TRUE(editor->readType("profileAppsSaved"));
    const auto sync = editor->readType("sync");
    ASSERT_TRUE(sync);
    EXPECT_EQ(boost::json::serialize(sync->at("profiles").as_array().at(0).as_object().at("apps")),
              R"(["org.gnome.Nautilus","code"])");
    // home now names the app in front and comes before mail and web, so the follower is told again
    // without any new focus change.
    EXPECT_EQ(nextFocus(*follower), "org.gnome.Nautilus -> home");

    // On disk too: a store opened afresh reads it back.
    ConfigManager reopened(dir / "config", background.get_executor());
    const auto stored = reopened.loadProfiles();
    ASSERT_EQ(stored.size(), 3U);
    EXPECT_EQ(stored[0].apps, (std::vector<std::string>{"org.gnome.Nautilus", "code"}));
    // The other profiles' apps are untouched.
    EXPECT_EQ(stored[1].apps, (std::vector<std::string>{"org.gnome.Evolution", "Thunderbird"}));

    // apps must be an array of strings for a profile that exists; an entry holding a control
    // character is refused with a message containing that phrase.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"type":"setProfileApps","profileId":"nope","apps":[]})", "Profile not found"},
        {R"({"type":"setProfileApps","profileId":"home","apps":"code"})", "Missing data"},
        {R"({"type":"setProfileApps","profileId":"home","apps":[1]})", "Missing data"},
        {R"({"type":"setProfileApps","apps":[]})", "Missing data"},
        {R"({"type":"setProfileApps","profileId":"home","apps":["a\nb"]})", "control character"},
    };
    for (const auto& [request, why] : refused) {
        SCOPED_TRACE(request);
        editor->send(request);
        const auto error = editor->readType("error");
        ASSERT_TRUE(error);
        // Matching part of the message lets one check cover reasons that carry longer text.
        EXPECT_NE(boost::json::serialize(*error).find(why), std::string::npos)
            << boost::json::serialize(*error);
    }
    // None of the refusals changed the stored apps.
    EXPECT_EQ(reopened.loadProfiles()[0].apps,
              (std::vector<std::string>{"org.gnome.Nautilus", "code"}));
}

TEST(ProfileAppsCodecTest, AppsAreOptionalAndRoundTrip) {
    const std::string without =
        R"([{"id":"p","name":"P","icon":"star","rows":2,"columns":2,"buttons":[],"actions":[]}])";
    // A profile stored without apps decodes with apps unset, and encoding it again leaves the
    // member out entirely.
    const auto old = decodeProfiles(without);
    ASSERT_EQ(old.size(), 1U);
    EXPECT_FALSE(old[0].apps.has_value());
    EXPECT_EQ(encodeProfiles(old).find("apps"), std::string::npos);

    const std::string with =
        R"([{"id":"p","name":"P","icon":"star","rows":2,"columns":2,"buttons":[],"actions":[],)"
        R"("apps":["firefox"],"fromNewer":1}])";
    const auto read = decodeProfiles(with);
    EXPECT_EQ(read[0].apps, (std::vector<std::string>{"firefox"}));
    const auto again = decodeProfiles(encodeProfiles(read));
    EXPECT_EQ(again, read);
    // apps is a known member, so it is not kept among the unknown ones, while fromNewer is carried
    // through.
    EXPECT_EQ(again[0].unknownMembers.count("apps"), 0U);
    EXPECT_EQ(again[0].unknownMembers.count("fromNewer"), 1U);
    // apps given as a string is a decode error, not an empty or ignored list.
    EXPECT_THROW(decodeProfiles(R"([{"id":"p","name":"P","icon":"star","rows":2,"columns":2,)"
                                R"("buttons":[],"actions":[],"apps":"firefox"}])"),
                 std::exception);
}

}  // namespace
}  // namespace quindle
