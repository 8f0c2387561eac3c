/*
 * Drives CloudSyncService end to end against CloudFixture's backend, which records each request,
 * stores rows per table and applies rules that delay, drop or fail the requests they match. A test
 * signs in, saves profiles through the fixture's ConfigManager, awaits an operation with fx.run,
 * then drains the main-thread queue so that listener calls and state posted there have run before
 * the checks. The tests cover upload order and headers, per-row refusals against transport
 * failures, token renewal and how overlapping operations share it, merged downloads, which fields
 * survive the round trip, position patches, id encoding, and closing while a request is still
 * outstanding.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "CloudTestSupport.h"
#include "cloud/CloudSyncError.h"
#include "cloud/CloudSyncUploader.h"
#include "model/JsonCodec.h"

namespace quindle {
namespace {

using namespace test;
namespace json = boost::json;

/// Two profiles: the first with two actions and three buttons, the second with one of each.
std::vector<Profile> twoProfiles() {
    Profile first;
    first.id = "P1";
    first.name = "Work";
    first.icon = "briefcase";
    first.rows = 3;
    first.columns = 5;
    Action shell = makeAction("A1", ActionType::shell, "Build");
    shell.icon = "icon-A1";
    shell.color = "#102032";
    shell.command = "make -j2";
    Action script = makeAction("A2", ActionType::appleScript, "Hello");
    script.script = "display dialog \"hi\"";
    first.actions = {shell, script};
    // B3 has no action, so one uploaded button row lacks action_id; its position 7 leaves a gap
    // after B2.
    first.buttons = {{"B1", 0, std::string("A1"), false, std::nullopt, {}},
                     {"B2", 1, std::string("A2"), false, std::nullopt, {}},
                     {"B3", 7, std::nullopt, false, std::nullopt, {}}};
    Profile second;
    second.id = "P2";
    second.name = "Home";
    second.icon = "house";
    second.rows = 2;
    second.columns = 2;
    second.actions = {makeAction("A3", ActionType::system, "Lights")};
    second.actions[0].command = "lights";
    second.buttons = {{"B4", 3, std::string("A3"), false, std::nullopt, {}}};
    return {first, second};
}

// Reads the whole file so a test can compare the saved deck byte for byte before and after an
// operation.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class CloudSyncTest : public ::testing::Test {
  protected:
    CloudFixture fx{200ms};
    std::shared_ptr<CloudSyncService> service = fx.makeService();

    // Lists the id of each POST body in request order. The sign-in POST has no id and .at would
    // throw on it, so callers clear the request log after signing in.
    std::vector<std::string> uploadedIds() {
        std::vector<std::string> ids;
        for (const auto& r : fx.backend().requests()) {
            if (r.at("method") == "POST") {
                ids.push_back(
                    std::string(json::parse(r.at("body").as_string()).at("id").as_string()));
            }
        }
        return ids;
    }
};

// Each operation must fail with notAuthenticated before anything is sent. Because sawSyncing stays
// false, the check also comes before the syncing flag is raised.
TEST_F(CloudSyncTest, EveryOperationNeedsASignedInUser) {
    bool sawSyncing = false;
    service->addListener([&] { sawSyncing = sawSyncing || service->isSyncing(); });
    // The unary + turns each captureless lambda into a plain function pointer, so all three share
    // one type in the initializer list.
    for (auto* operation :
         {+[](CloudSyncService& s) { return s.syncToCloud(); },
          +[](CloudSyncService& s) { return s.syncFromCloud(); },
          +[](CloudSyncService& s) { return s.syncPositionsToCloud("P1", {buttonAt("B1", 1)}); }}) {
        try {
            fx.run(operation(*service));
            ADD_FAILURE() << "did not fail";
        } catch (const CloudSyncError& e) {
            EXPECT_EQ(e.kind(), CloudSyncError::Kind::notAuthenticated);
            EXPECT_STREQ(e.what(), "Not signed in");
        }
    }
    // Drained twice: a callback run by the first drain may post another, which the second runs.
    fx.mainThread().drain();
    fx.mainThread().drain();
    EXPECT_FALSE(sawSyncing);
    EXPECT_TRUE(fx.backend().requests().empty());
}

TEST_F(CloudSyncTest, UploadSendsEachProfileThenItsActionsThenItsButtons) {
    const std::string userId = fx.signIn(*service);
    fx.config().saveProfiles(twoProfiles());
    fx.backend().clearRequests();
    bool sawSyncing = false;
    service->addListener([&] { sawSyncing = sawSyncing || service->isSyncing(); });

    fx.run(service->syncToCloud());
    fx.mainThread().drain();

    // Each profile goes up first, then its actions, then its buttons, and only then the next
    // profile, giving nine rows for the two profiles.
    EXPECT_EQ(uploadedIds(),
              (std::vector<std::string>{"P1", "A1", "A2", "B1", "B2", "B3", "P2", "A3", "B4"}));
    const auto requests = fx.backend().requests();
    for (const auto& r : requests) {
        const auto& headers = r.at("headers").as_object();
        EXPECT_EQ(headers.at("prefer"), "resolution=merge-duplicates");
        EXPECT_EQ(headers.at("content-type"), "application/json");
        EXPECT_EQ(text(headers.at("apikey")), fx.backend().anonKey());
        EXPECT_EQ(text(headers.at("authorization")),
                  "Bearer " + *fx.config().loadSettings().cloudAccessToken);
        EXPECT_EQ(r.at("status"), 201);
    }
    // These indices follow from that order: request 0 is P1, requests 1 and 2 are A1 and A2, and
    // request 3 is B1.
    EXPECT_EQ(requestLines(requests)[1], "POST /rest/v1/actions");
    EXPECT_EQ(requestLines(requests)[3], "POST /rest/v1/buttons");

    const auto actions = fx.backend().rows("actions");
    // A1 has no script, so its row has no script member at all.
    EXPECT_EQ(actions.at(0), json::parse(R"({"id":"A1","user_id":")" + userId +
                                         R"(","name":"Build","icon":"icon-A1","color":"#102032",
        "action_type":"shell","command":"make -j2"})"));
    EXPECT_EQ(fx.backend().rows("buttons").at(2),
              json::parse(R"({"id":"B3","profile_id":"P1","position":7})"));

    // The listener saw the flag on at least once during the upload. It is off afterwards, and a
    // successful upload sets lastSyncDate.
    EXPECT_TRUE(sawSyncing);
    EXPECT_FALSE(service->isSyncing());
    EXPECT_TRUE(service->state().lastSyncDate.has_value());
    EXPECT_TRUE(fx.logs().contains("CloudSync: Uploaded 2 profiles to cloud"));
}

TEST_F(CloudSyncTest, RefusedRowsAreLoggedAndTheUploadGoesOn) {
    fx.signIn(*service);
    fx.config().saveProfiles(twoProfiles());
    fx.backend().clearRequests();
    // As the four expected failures show, each rule refuses one request after letting "skip"
    // matching ones through. A2 gets 409, P2 gets 500 and B1 gets 403, while the rule-free 409 for
    // B4 comes from its missing profile row.
    fx.backend().addRule({{"method", "POST"},
                          {"path", "/rest/v1/actions"},
                          {"skip", 1},
                          {"status", 409},
                          {"body", R"({"code":"23505","message":"dup"})"}});
    fx.backend().addRule({{"method", "POST"},
                          {"path", "/rest/v1/profiles"},
                          {"skip", 1},
                          {"status", 500},
                          {"body", "{}"}});
    fx.backend().addRule(
        {{"method", "POST"}, {"path", "/rest/v1/buttons"}, {"status", 403}, {"body", "{}"}});
    const auto before = service->state().lastSyncDate;

    fx.run(service->syncToCloud());
    fx.mainThread().drain();

    // All nine rows are still attempted, because a refused row is logged and the loop goes on.
    EXPECT_EQ(uploadedIds().size(), 9U);
    EXPECT_EQ(fx.logs().count("CloudSync: Failed to sync"), 4U);
    EXPECT_TRUE(fx.logs().contains("CloudSync: Failed to sync action Hello: 409"));
    EXPECT_TRUE(fx.logs().contains("CloudSync: Failed to sync profile Home: 500"));
    EXPECT_TRUE(fx.logs().contains("CloudSync: Failed to sync button B1: 403"));
    // The backend refuses a button whose profile row it does not hold.
    EXPECT_TRUE(fx.logs().contains("CloudSync: Failed to sync button B4: 409"));
    EXPECT_TRUE(fx.logs().contains("CloudSync: Uploaded 2 profiles to cloud"));
    // Refused rows make it a failed sync, not a successful one.
    EXPECT_EQ(service->state().lastSyncDate, before);
    EXPECT_EQ(service->state().error, "4 rows could not be uploaded");
}

TEST_F(CloudSyncTest, TransportErrorEndsTheUploadAtOnce) {
    fx.signIn(*service);
    fx.config().saveProfiles(twoProfiles());
    fx.backend().clearRequests();
    // The first two POSTs pass and the third, A2, is dropped. The request is recorded but gets no
    // reply, so uploadedIds still lists A2.
    fx.backend().addRule(
        {{"method", "POST"}, {"path_prefix", "/rest/v1/"}, {"skip", 2}, {"drop", true}});
    const auto before = service->state().lastSyncDate;

    // A transport failure propagates at once: nothing after A2 is sent, no success is logged and
    // the syncing flag is cleared.
    EXPECT_THROW(fx.run(service->syncToCloud()), HttpTransportError);
    fx.mainThread().drain();

    EXPECT_EQ(uploadedIds(), (std::vector<std::string>{"P1", "A1", "A2"}));
    EXPECT_EQ(service->state().lastSyncDate, before);
    EXPECT_FALSE(service->isSyncing());
    EXPECT_FALSE(fx.logs().contains("CloudSync: Uploaded"));
}

// The stale service is refused with 401, and its renewal fails with 400. The refused reply is then
// decoded as a profile list, which is why JsonDecodeError surfaces. The saved file stays
// byte-identical, and the failed renewal does not sign the user out.
TEST_F(CloudSyncTest, RefusedDownloadLeavesTheDeckUntouched) {
    fx.signIn(*service);
    fx.config().saveProfiles(twoProfiles());
    fx.run(service->syncToCloud());
    fx.mainThread().drain();
    const std::string deckBefore = readFile(fx.config().profilesPath());
    const auto before = service->state().lastSyncDate;
    // A token the backend rejects and a refresh token it no longer knows: no way back in.
    fx.config().updateSettings([](AppSettings& s) {
        s.cloudAccessToken = "not-a-jwt";
        s.cloudRefreshToken = "spent";
    });
    const auto stale = fx.makeService();
    fx.backend().clearRequests();

    EXPECT_THROW(fx.run(stale->syncFromCloud()), JsonDecodeError);
    fx.mainThread().drain();

    EXPECT_EQ(requestLines(fx.backend().requests()).at(0).rfind("GET /rest/v1/profiles", 0), 0U);
    EXPECT_EQ(fx.backend().requests().at(0).at("status"), 401);
    EXPECT_EQ(readFile(fx.config().profilesPath()), deckBefore);
    EXPECT_EQ(fx.config().loadProfiles(), twoProfiles());
    EXPECT_EQ(stale->state().lastSyncDate, std::nullopt);
    EXPECT_FALSE(stale->isSyncing());
    EXPECT_TRUE(stale->isAuthenticated());
    EXPECT_TRUE(fx.logs().contains("CloudSyncService: Token renewal failed (status 400)"));
    EXPECT_EQ(service->state().lastSyncDate, before);
}

TEST_F(CloudSyncTest, ExpiredTokenIsRenewedOnceAndTheRequestRepeated) {
    fx.signIn(*service);
    fx.config().saveProfiles(twoProfiles());
    const AppSettings before = fx.config().loadSettings();
    // 11 requests are expected: the nine rows, plus one refused first attempt and one refresh
    // call.
    fx.backend().configure({{"advance_clock", 7200}});  // past the 3600 s token lifetime
    fx.backend().clearRequests();

    fx.run(service->syncToCloud());
    fx.mainThread().drain();

    const auto lines = requestLines(fx.backend().requests());
    ASSERT_EQ(lines.size(), 11U);
    EXPECT_EQ(lines[0], "POST /rest/v1/profiles");
    EXPECT_EQ(fx.backend().requests().at(0).at("status"), 401);
    EXPECT_EQ(lines[1], "POST /auth/v1/token?grant_type=refresh_token");
    EXPECT_EQ(lines[2], "POST /rest/v1/profiles");
    EXPECT_FALSE(fx.logs().contains("Failed to sync"));
    EXPECT_EQ(fx.backend().rows("buttons").size(), 4U);

    const AppSettings after = fx.config().loadSettings();
    ASSERT_TRUE(after.cloudAccessToken && after.cloudRefreshToken);
    // Both tokens are rotated while the user id stays the same, and neither new token may appear
    // anywhere in the logs.
    EXPECT_NE(after.cloudAccessToken, before.cloudAccessToken);
    EXPECT_NE(after.cloudRefreshToken, before.cloudRefreshToken);
    EXPECT_EQ(after.cloudUserId, before.cloudUserId);
    EXPECT_EQ(fx.logs().all().find(*after.cloudAccessToken), std::string::npos);
    EXPECT_EQ(fx.logs().all().find(*after.cloudRefreshToken), std::string::npos);

    // The renewed token serves the next operation directly; a later start takes it up too.
    fx.backend().clearRequests();
    fx.run(service->syncFromCloud());
    // Three GETs (profiles, buttons and actions) with no renewal, both for this service and for a
    // new one that reads the stored token.
    EXPECT_EQ(requestLines(fx.backend().requests()).size(), 3U);
    fx.backend().clearRequests();
    fx.run(fx.makeService()->syncFromCloud());
    EXPECT_EQ(requestLines(fx.backend().requests()).size(), 3U);
}

TEST_F(CloudSyncTest, OverlappingOperationsShareOneRenewal) {
    fx.signIn(*service);
    fx.config().saveProfiles(twoProfiles());
    fx.run(service->syncToCloud());
    fx.backend().configure({{"advance_clock", 7200}});
    // The renewal answers slowly, so both operations are refused while it is under way and the
    // second joins it instead of spending the refresh token again.
    fx.backend().addRule({{"method", "POST"}, {"path", "/auth/v1/token"}, {"delay", 0.5}});
    fx.backend().clearRequests();

    auto first = boost::asio::co_spawn(fx.parts().tasks(), service->syncFromCloud(),
                                       boost::asio::use_future);
    auto second = boost::asio::co_spawn(fx.parts().tasks(), service->syncFromCloud(),
                                        boost::asio::use_future);
    first.get();
    second.get();
    fx.mainThread().drain();

    const auto lines = requestLines(fx.backend().requests());
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(), "POST /auth/v1/token?grant_type=refresh_token"), 1)
        << fx.logs().all();
    EXPECT_EQ(fx.logs().count("CloudSyncService: Access token renewed"), 1U);
    EXPECT_FALSE(service->state().error) << *service->state().error;
    // The one renewed token is the one both operations finished with and the one stored.
    EXPECT_EQ(text(fx.backend().requests().back().at("headers").at("authorization")),
              "Bearer " + *fx.config().loadSettings().cloudAccessToken);
}

TEST_F(CloudSyncTest, DownloadSavesTheMergedDeckAndArmsTheUpload) {
    fx.signIn(*service);
    fx.config().saveProfiles(twoProfiles());
    fx.run(service->syncToCloud());
    // Another device renamed an action; locally a profile was deleted meanwhile.
    json::array renamed = fx.backend().rows("actions");
    // The cloud's name for A1 replaces the local one, and P2, which no longer exists locally,
    // comes back. A profile missing locally is therefore restored rather than deleted upstream.
    renamed[0].as_object()["name"] = "Build all";
    fx.backend().putRows("actions", renamed);
    fx.config().saveProfiles({twoProfiles()[0]});
    fx.config().updateSettings([](AppSettings& s) { s.cloudEnabled = true; });
    fx.config().setCloudUploader(std::make_shared<CloudSyncUploader>(service, fx.parts().tasks()));
    fx.mainThread().drain();
    const auto before = service->state().lastSyncDate;
    fx.backend().clearRequests();

    fx.run(service->syncFromCloud());
    fx.mainThread().drain();

    const auto deck = fx.config().loadProfiles();
    ASSERT_EQ(deck.size(), 2U);  // the deleted profile came back from the cloud
    EXPECT_EQ(deck[0].actions[0].name, "Build all");
    EXPECT_EQ(deck[1].id, "P2");
    // The file on disk decodes to the same deck that loadProfiles returns.
    EXPECT_EQ(decodeProfiles(readFile(fx.config().profilesPath())), deck);
    EXPECT_NE(service->state().lastSyncDate, before);
    EXPECT_TRUE(fx.logs().contains("CloudSync: Synced 2 profiles from cloud"));
    // With automatic sync on, the save is followed by an upload after the quiet time.
    EXPECT_TRUE(fx.logs().waitFor("CloudSync: Uploaded 2 profiles to cloud"));
    fx.config().setCloudUploader(nullptr);
}

TEST_F(CloudSyncTest, AnAccountWithoutRowsLeavesTheDeckAlone) {
    fx.config().saveProfiles(twoProfiles());
    const auto written = std::filesystem::last_write_time(fx.config().profilesPath());
    // An empty account leaves the deck and even the file's write time unchanged, yet the download
    // still counts as a sync and sets lastSyncDate.
    fx.signIn(*service);  // the sign-in downloads from the empty account
    EXPECT_EQ(fx.config().loadProfiles(), twoProfiles());
    EXPECT_EQ(std::filesystem::last_write_time(fx.config().profilesPath()), written);
    EXPECT_TRUE(service->state().lastSyncDate.has_value());
    EXPECT_TRUE(fx.logs().contains("CloudSync: Synced 0 profiles from cloud"));
}

TEST_F(CloudSyncTest, RoundTripKeepsEveryFieldTheCloudCarries) {
    fx.signIn(*service);
    std::vector<Profile> deck = twoProfiles();
    Action chain = makeAction("A4", ActionType::multiAction, "Chain");
    chain.actions = std::vector<std::string>{"A1", "A2"};
    chain.keyCombo = "cmd+k";
    chain.customIcon = "data:image/png;base64,QQ==";
    chain.url = "https://example.com";
    chain.shortcutName = "S";
    // The empty script is expected back as an empty string, so an empty string travels as a value
    // and not as an absence.
    chain.script = "";
    deck[1].actions.push_back(chain);
    deck[1].buttons.push_back(
        {"B5", 0, std::string("A4"), false, std::vector<std::string>{"x"}, {}});
    fx.config().saveProfiles(deck);
    fx.run(service->syncToCloud());

    // A second configuration folder, empty deck, same account.
    TempDir otherDir;
    ConfigManager other(otherDir.path() / "Quindle", fx.parts().tasks());
    other.saveSettings(fx.config().loadSettings());
    other.saveProfiles({});
    CloudSyncService otherService(other, fx.mainThread().queue(), fx.parts().http(),
                                  fx.parts().tasks(), fx.logs().sink());
    fx.run(otherService.syncFromCloud());

    // What the cloud does not carry is cleared on the expected side: the folder flag and contents
    // of each button, and the five optional action members that actionRow leaves out.
    std::vector<Profile> expected = deck;
    for (auto& profile : expected) {
        for (auto& button : profile.buttons) {
            button.isFolder = false;
            button.folderContents.reset();
        }
        for (auto& action : profile.actions) {
            action.shortcutName.reset();
            action.url.reset();
            action.actions.reset();
            action.customIcon.reset();
            action.keyCombo.reset();
        }
    }
    EXPECT_EQ(other.loadProfiles(), expected);

    // Rows belong to their user: another account's download finds none and changes nothing.
    fx.backend().createUser("eve@example.com", "eve's secret");
    fx.run(otherService.signIn("eve@example.com", "eve's secret"));
    // The count of 2 is the fixture's first sign-in, made before any rows existed, plus this
    // sign-in to a second account, which finds no rows and leaves the deck as it was.
    EXPECT_EQ(fx.logs().count("CloudSync: Synced 0 profiles from cloud"), 2U);
    EXPECT_EQ(other.loadProfiles(), expected);
}

TEST_F(CloudSyncTest, ANewerBuildsMembersStayHereAndItsKindsNeverBecomeShellCommands) {
    fx.signIn(*service);
    const std::vector<Profile> deck = decodeProfiles(
        R"([{"id":"P1","name":"Work","icon":"i","rows":2,"columns":2,)"
        R"("buttons":[{"id":"B1","position":0,"actionId":"M","isFolder":false,"size":"wide"},)"
        R"({"id":"B2","position":1,"actionId":"F","isFolder":false}],)"
        R"("actions":[{"id":"M","name":"Mute","icon":"i","color":"#000000","type":"shell",)"
        R"("command":"pactl","state":{"source":"volume"}},)"
        R"({"id":"F","name":"Timer","icon":"i","color":"#000000","type":"countdown",)"
        R"("command":"touch ran","seconds":90}],"layout":"dense"}])");
    fx.config().saveProfiles(deck);
    fx.run(service->syncToCloud());
    int rows = 0;
    for (const auto& r : fx.backend().requests()) {
        if (r.at("method") != "POST") {
            continue;
        }
        const auto row = json::parse(r.at("body").as_string()).as_object();
        if (!row.contains("id")) {
            continue;  // the sign-in
        }
        ++rows;
        // Members this build does not know stay local and are never uploaded, while the unknown
        // type goes up under its raw name.
        for (const char* member : {"state", "size", "layout", "seconds"}) {
            EXPECT_FALSE(row.contains(member)) << member << " went up in " << row;
        }
        if (row.at("id") == "F") {
            EXPECT_EQ(row.at("action_type"), "countdown");
        }
    }
    // Five rows are expected; the sign-in POST is skipped because its body has no id.
    EXPECT_EQ(rows, 5) << "a profile, two actions, two buttons";

    // Coming back down changes nothing here, the members the cloud does not hold included.
    fx.run(service->syncFromCloud());
    EXPECT_EQ(fx.config().loadProfiles(), deck);

    // Another computer with this build gets the kind as one it does not know, never as a shell
    // command, and none of the members that stayed behind.
    TempDir otherDir;
    ConfigManager other(otherDir.path() / "Quindle", fx.parts().tasks());
    other.saveSettings(fx.config().loadSettings());
    other.saveProfiles({});
    CloudSyncService otherService(other, fx.mainThread().queue(), fx.parts().http(),
                                  fx.parts().tasks(), fx.logs().sink());
    fx.run(otherService.syncFromCloud());
    const auto theirs = other.loadProfiles();
    ASSERT_EQ(theirs.size(), 1U);
    ASSERT_EQ(theirs[0].actions.size(), 2U);
    EXPECT_TRUE(theirs[0].unknownMembers.empty());
    EXPECT_TRUE(theirs[0].actions[0].unknownMembers.empty());
    const Action& timer = theirs[0].actions[1];
    // On the other machine the type becomes unknown with its raw name kept, and the command is
    // stored among unknownMembers instead of in command, so it is never run as a shell command.
    EXPECT_EQ(timer.type, ActionType::unknown);
    EXPECT_EQ(timer.unknownType, "countdown");
    EXPECT_FALSE(timer.command);
    EXPECT_EQ(timer.unknownMembers, (json::object{{"command", "touch ran"}}));
}

TEST_F(CloudSyncTest, PositionUpdateLogsEachRefusalAndGoesOn) {
    fx.signIn(*service);
    fx.config().saveProfiles(twoProfiles());
    fx.run(service->syncToCloud());
    fx.backend().clearRequests();
    // With one request skipped, only the second PATCH, for B2, gets a 500.
    fx.backend().addRule({{"method", "PATCH"}, {"skip", 1}, {"status", 500}, {"body", "{}"}});
    const auto before = service->state();

    std::vector<DeckButton> moved = twoProfiles()[0].buttons;
    moved[0].position = 10;
    moved[1].position = 11;
    moved[2].position = 12;
    // Patches are addressed by button id alone; the profile id plays no part in the URLs.
    fx.run(service->syncPositionsToCloud("ignored", moved));

    const auto requests = fx.backend().requests();
    ASSERT_EQ(requestLines(requests),
              (std::vector<std::string>{"PATCH /rest/v1/buttons?id=eq.B1",
                                        "PATCH /rest/v1/buttons?id=eq.B2",
                                        "PATCH /rest/v1/buttons?id=eq.B3"}));
    EXPECT_EQ(json::parse(requests[0].at("body").as_string()), json::parse(R"({"position":10})"));
    EXPECT_FALSE(requests[0].at("headers").as_object().contains("prefer"));
    // B2 is logged as refused, yet the summary counts all three buttons sent. B2's row keeps
    // position 1, and the service state is left unchanged.
    EXPECT_EQ(fx.logs().count("CloudSync: Failed to update button"), 1U);
    EXPECT_TRUE(fx.logs().contains("CloudSync: Failed to update button B2"));
    EXPECT_TRUE(fx.logs().contains("CloudSync: Synced 3 button positions to cloud"));
    const auto rows = fx.backend().rows("buttons");
    EXPECT_EQ(rows[0].at("position"), 10);
    EXPECT_EQ(rows[1].at("position"), 1);
    EXPECT_EQ(rows[2].at("position"), 12);
    EXPECT_EQ(service->state(), before);

    fx.backend().clearRequests();
    // An empty list sends nothing but still logs a summary of zero.
    fx.run(service->syncPositionsToCloud("P1", {}));
    EXPECT_TRUE(fx.backend().requests().empty());
    EXPECT_TRUE(fx.logs().contains("CloudSync: Synced 0 button positions to cloud"));
}

// Quitting while a download waits on the network: once the service is closed the download
// ends with "stopped" and touches neither the store (gone by then; AddressSanitizer would see
// it) nor the main queue.
TEST_F(CloudSyncTest, AClosedServiceLeavesTheStoreAloneWhenARequestAnswersLate) {
    // Wraps the main queue and counts each post, so the test can show that nothing is posted once
    // the service is closed.
    struct CountingQueue final : MainQueue {
        explicit CountingQueue(MainQueue& q) : inner(q) {}
        void post(std::function<void()> fn) override {
            ++posts;
            inner.post(std::move(fn));
        }
        MainQueue& inner;
        std::atomic<int> posts{0};
    };
    fx.signIn(*service);
    fx.config().saveProfiles(twoProfiles());
    fx.run(service->syncToCloud());
    CountingQueue queue(fx.mainThread().queue());
    auto closing = std::make_shared<CloudSyncService>(fx.config(), queue, fx.parts().http(),
                                                      fx.parts().tasks(), fx.logs().sink());
    ASSERT_TRUE(closing->isAuthenticated());
    const auto downloadsBefore = fx.logs().count("profiles from cloud");
    fx.backend().clearRequests();
    fx.backend().addRule({{"method", "GET"}, {"path", "/rest/v1/actions"}, {"delay", 1}});

    auto download = boost::asio::co_spawn(fx.parts().tasks(), closing->syncFromCloud(),
                                          boost::asio::use_future);
    // Waits until the delayed actions GET has been recorded, so the download is surely blocked on
    // its reply when close() is called.
    ASSERT_TRUE(
        eventually([&] { return !requestsTo(fx.backend(), "GET", "/rest/v1/actions").empty(); }));
    closing->close();
    const int postsAtClose = queue.posts;
    fx.destroyStore();
    try {
        download.get();
        ADD_FAILURE() << "the download went on after close()";
    } catch (const CloudSyncError& e) {
        EXPECT_EQ(e.kind(), CloudSyncError::Kind::stopped);
    }
    fx.mainThread().drain();
    // No posts after close and no download summary: the late reply reached neither the queue nor
    // the store.
    EXPECT_EQ(queue.posts, postsAtClose);
    EXPECT_EQ(fx.logs().count("profiles from cloud"), downloadsBefore);
}

TEST_F(CloudSyncTest, IdsAreEncodedSoTheyMatchOnlyTheirOwnRow) {
    fx.signIn(*service);
    Profile p = twoProfiles()[0];
    // The &, = and comma would otherwise add a filter of their own to the PATCH URL. Because B2
    // and B3 keep positions 1 and 7, only the odd row was changed.
    p.buttons[0].id = "odd&id=neq.x,";
    fx.config().saveProfiles({p});
    fx.run(service->syncToCloud());
    p.buttons[0].position = 30;
    fx.run(service->syncPositionsToCloud("P1", {p.buttons[0]}));
    const auto rows = fx.backend().rows("buttons");
    EXPECT_EQ(rows[0].at("id"), "odd&id=neq.x,");
    EXPECT_EQ(rows[0].at("position"), 30);
    EXPECT_EQ(rows[1].at("position"), 1);
    EXPECT_EQ(rows[2].at("position"), 7);
}

}  // namespace
}  // namespace quindle
