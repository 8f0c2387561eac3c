/*
 * Exercises the cloud triggers end to end against the fake backend: saves that lead to one
 * debounced upload, the scheduler's launch download and periodic ticks under each mix of settings
 * and sign-in, and background position pushes with their callback outcomes. Each test builds a
 * CloudFixture, signs a service in, changes settings, then reads the backend's request log and the
 * captured log lines. Timing checks compare each request's "at" field with steady_clock readings
 * taken in the test, so they count both in monotonic seconds. Every test that starts a scheduler
 * stops it and waits for downloadsUnderWay to reach zero before the fixture is torn down.
 */
#include <gtest/gtest.h>

#include "CloudTestSupport.h"
#include "cloud/CloudPositionPusher.h"
#include "cloud/CloudSyncScheduler.h"
#include "cloud/CloudSyncUploader.h"

namespace quindle {
namespace {

using namespace test;
namespace json = boost::json;

// Seconds since the steady clock's epoch as a double, the unit the backend's "at" field is
// compared in; a save at 100.0 with the 2 s quiet time means the upload's first POST must carry
// 102.0 or more.
double monotonicSeconds(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// Deck P1 with one shell action A1 and button B1 bound to it; only the name varies, so each save
// in a burst can be told apart in the uploaded body.
Profile sampleProfile(const std::string& name) {
    Profile p = makeProfile("P1", {shellAction("A1", "true", "Run")}, {buttonAt("B1", 0, "A1")});
    p.name = name;
    p.rows = 2;
    p.columns = 2;
    return p;
}

// Three saves 400 ms apart all fall inside the 2 s quiet time, so each one restarts the wait and a
// single upload follows the last save.
TEST(CloudTriggersTest, BurstOfSavesUploadsOnceAfterTheQuietTime) {
    CloudFixture fx;  // the real 2-second quiet time
    auto service = fx.makeService();
    fx.signIn(*service);
    fx.config().updateSettings([](AppSettings& s) { s.cloudEnabled = true; });
    fx.config().setCloudUploader(std::make_shared<CloudSyncUploader>(service, fx.parts().tasks()));
    // Clearing after sign-in leaves only the burst's requests to count.
    fx.backend().clearRequests();

    std::chrono::steady_clock::time_point lastSaveStart;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            std::this_thread::sleep_for(400ms);  // the pace of the burst, not a wait
        }
        // Read before the save starts, so the bound checked below holds however long the save
        // itself takes.
        lastSaveStart = std::chrono::steady_clock::now();
        fx.config().saveProfiles({sampleProfile("Save " + std::to_string(i))});
    }
    ASSERT_TRUE(fx.logs().waitFor("CloudSync: Uploaded 1 profiles to cloud"));
    // The debounce's own tests show that one run is all a burst leads to; nothing is armed now.
    EXPECT_FALSE(fx.config().uploadPending());

    // One upload posts the three tables in the order profiles, actions, buttons; exactly three
    // POSTs therefore means exactly one upload.
    const auto posts = requestsTo(fx.backend(), "POST", "/rest/v1/");
    ASSERT_EQ(posts.size(), 3U);
    EXPECT_EQ(posts[0].at("target"), "/rest/v1/profiles");
    EXPECT_EQ(posts[1].at("target"), "/rest/v1/actions");
    EXPECT_EQ(posts[2].at("target"), "/rest/v1/buttons");
    // The upload sends the state of the last save, and only after the quiet time following it.
    EXPECT_EQ(json::parse(posts[0].at("body").as_string()).at("name"), "Save 2");
    EXPECT_GE(posts[0].at("at").to_number<double>(), monotonicSeconds(lastSaveStart) + 2.0);
    EXPECT_EQ(fx.logs().count("CloudSync: Uploaded"), 1U);
    // The uploader is detached before the fixture, and with it the store, is torn down.
    fx.config().setCloudUploader(nullptr);
}

// Downloads need cloud enabled and a signed-in user; autoSync gates only the periodic ticks, so
// with it off the launch download still runs once and nothing follows.
TEST(CloudTriggersTest, SchedulerDownloadsOnlyWhenSettingsAndSignInAllow) {
    struct Case {
        bool cloud, autoSync, signedIn;
        std::size_t launchDownloads;
        bool ticks;
    };
    const Case cases[] = {
        {false, true, true, 0, false},
        {true, false, true, 1, false},
        {true, true, false, 0, false},
        {true, true, true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cloud " << c.cloud << " autoSync " << c.autoSync
                                        << " signedIn " << c.signedIn);
        // A fresh fixture per case, so one case's requests and log lines never count towards the
        // next.
        CloudFixture fx;
        auto service = fx.makeService();
        if (c.signedIn) {
            fx.signIn(*service);
        }
        fx.config().updateSettings([&](AppSettings& s) {
            s.cloudEnabled = c.cloud;
            s.autoSyncEnabled = c.autoSync;
        });
        fx.backend().clearRequests();
        // Taken before the scheduler exists; downloads[0] is the launch download and downloads[1]
        // the first tick, which must be at least 0.3 s later.
        const auto started = std::chrono::steady_clock::now();
        CloudSyncScheduler scheduler(service, fx.config(), fx.parts().tasks(), 300ms,
                                     fx.logs().sink());
        scheduler.start();
        if (c.ticks) {
            // Three downloads mean the launch download plus at least two ticks.
            ASSERT_TRUE(eventually(
                [&] { return requestsTo(fx.backend(), "GET", "/rest/v1/profiles").size() >= 3; }));
            const auto downloads = requestsTo(fx.backend(), "GET", "/rest/v1/profiles");
            // The first tick comes no earlier than one interval after start.
            EXPECT_GE(downloads[1].at("at").to_number<double>(), monotonicSeconds(started) + 0.3);
        } else {
            std::this_thread::sleep_for(1s);  // proves an absence: no tick in a few intervals
            EXPECT_EQ(requestsTo(fx.backend(), "GET", "/rest/v1/profiles").size(),
                      c.launchDownloads);
        }
        // waitFor gives up after 1 s and returns false, which is the expected answer when no
        // launch download runs.
        EXPECT_EQ(fx.logs().waitFor("Cloud sync completed on launch", 1s), c.launchDownloads == 1);
        scheduler.stop();
        EXPECT_TRUE(eventually([&] { return scheduler.downloadsUnderWay() == 0; }));
    }
}

TEST(CloudTriggersTest, LaunchLineSaysWhenTheDownloadFailed) {
    CloudFixture fx;
    auto service = fx.makeService();
    fx.signIn(*service);
    fx.config().updateSettings([](AppSettings& s) { s.cloudEnabled = true; });
    // Added after sign-in, so only later profile downloads get the 500; the 1 h interval keeps any
    // tick out of the test.
    fx.backend().addRule({{"path", "/rest/v1/profiles"}, {"status", 500}, {"body", "oops"}});
    CloudSyncScheduler scheduler(service, fx.config(), fx.parts().tasks(), 1h, fx.logs().sink());
    scheduler.start();
    EXPECT_TRUE(fx.logs().waitFor("Cloud sync failed on launch: "));
    EXPECT_FALSE(fx.logs().contains("Cloud sync completed on launch"));
    EXPECT_EQ(fx.logs().count("from cloud"), 1U);  // only the sign-in's download succeeded
    // The service posts its state to the main queue, so the queue is drained before the state is
    // read.
    fx.mainThread().drain();
    EXPECT_TRUE(service->state().error) << "the failure is in the state the panel shows";
}

// A key-combo action with a custom icon, a multi-action chain over K and A1, and a link reached
// only through the chain must come back from a periodic download exactly as uploaded, apart from a
// rename made on the backend.
TEST(CloudTriggersTest, PeriodicDownloadKeepsKeyCombosChainsAndCustomIcons) {
    CloudFixture fx;
    auto service = fx.makeService();
    fx.signIn(*service);
    Profile deck = sampleProfile("Deck");
    Action keys;
    keys.id = "K";
    keys.name = "Copy";
    keys.icon = "doc";
    keys.color = "#111111";
    keys.type = ActionType::keyboardShortcut;
    keys.keyCombo = "cmd+c";
    keys.customIcon = "data:image/png;base64,iVBORw0KGgo=";
    Action chain;
    chain.id = "C";
    chain.name = "Copy then run";
    chain.icon = "link";
    chain.color = "#222222";
    chain.type = ActionType::multiAction;
    chain.actions = std::vector<std::string>{"K", "A1"};
    Action link;  // named by the chain only
    link.id = "L";
    link.name = "Docs";
    link.icon = "globe";
    link.color = "#333333";
    link.type = ActionType::chrome;
    link.url = "https://example.com/docs";
    deck.actions.insert(deck.actions.end(), {keys, chain, link});
    deck.buttons.push_back({"BK", 1, std::string("K"), false, std::nullopt, {}});
    deck.buttons.push_back({"BC", 2, std::string("C"), false, std::vector<std::string>{"K"}, {}});
    fx.config().saveProfiles({deck});
    // The deck is uploaded before cloud sync is enabled, so the scheduler's launch download reads
    // back this very deck.
    fx.run(service->syncToCloud());
    fx.config().updateSettings([](AppSettings& s) { s.cloudEnabled = true; });

    CloudSyncScheduler scheduler(service, fx.config(), fx.parts().tasks(), 300ms, fx.logs().sink());
    scheduler.start();
    ASSERT_TRUE(fx.logs().waitFor("Cloud sync completed on launch"));
    // Another device renames the chain; a later tick brings the change down.
    json::array actions = fx.backend().rows("actions");
    for (auto& row : actions) {
        if (row.at("id") == "C") {
            row.as_object()["name"] = "Renamed elsewhere";
        }
    }
    fx.backend().putRows("actions", actions);
    ASSERT_TRUE(eventually([&] {
        const auto profiles = fx.config().loadProfiles();
        // Actions are ordered A1, K, C, L, so index 2 is the chain C.
        return profiles[0].actions[2].name == "Renamed elsewhere";
    }));
    scheduler.stop();
    // A tick's download may still be writing the deck; the store must outlive it.
    ASSERT_TRUE(eventually([&] { return scheduler.downloadsUnderWay() == 0; }));

    // Only the name may differ from the saved deck; a dropped key combo, chain list, custom icon
    // or link would fail the comparison.
    Profile expected = deck;
    expected.actions[2].name = "Renamed elsewhere";
    EXPECT_EQ(fx.config().loadProfiles(), std::vector<Profile>{expected});
}

TEST(CloudTriggersTest, StoppedSchedulerDownloadsNoMore) {
    CloudFixture fx;
    auto service = fx.makeService();
    fx.signIn(*service);
    fx.config().updateSettings([](AppSettings& s) { s.cloudEnabled = true; });
    fx.backend().clearRequests();
    CloudSyncScheduler scheduler(service, fx.config(), fx.parts().tasks(), 200ms, fx.logs().sink());
    scheduler.start();
    // Two downloads are the launch download plus one tick, so the scheduler is known to be ticking
    // before it is stopped.
    ASSERT_TRUE(eventually(
        [&] { return requestsTo(fx.backend(), "GET", "/rest/v1/profiles").size() >= 2; }));
    scheduler.stop();
    ASSERT_TRUE(eventually([&] { return scheduler.downloadsUnderWay() == 0; }));
    // Counted only after in-flight downloads have ended, so nothing still running can raise the
    // count later.
    const auto count = requestsTo(fx.backend(), "GET", "/rest/v1/profiles").size();
    std::this_thread::sleep_for(600ms);  // proves an absence: three intervals, nothing starts
    EXPECT_EQ(requestsTo(fx.backend(), "GET", "/rest/v1/profiles").size(), count);
    EXPECT_EQ(scheduler.downloadsUnderWay(), 0);
}

TEST(CloudTriggersTest, PositionPushRunsInTheBackgroundAndReportsItsOutcome) {
    CloudFixture fx;
    auto service = fx.makeService();
    // The pusher runs each push on the task pool and reports through a callback; each promise
    // carries that result back to the test thread.
    CloudPositionPusher pusher(service, fx.parts().tasks());

    // Signed out (the handler checks first; a sign-out may still come in between).
    std::promise<std::optional<std::string>> refused;
    pusher.syncPositionsToCloud("P1", {buttonAt("B1", 4)}, [&](std::optional<std::string> error) {
        refused.set_value(std::move(error));
    });
    auto refusal = refused.get_future();
    ASSERT_EQ(refusal.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(refusal.get(), "Not signed in");
    EXPECT_TRUE(fx.backend().requests().empty());

    std::promise<std::optional<std::string>> outcome;
    fx.signIn(*service);
    fx.config().saveProfiles({sampleProfile("Deck")});
    // The upload creates the button row on the backend that the push then updates.
    fx.run(service->syncToCloud());
    auto done = outcome.get_future();
    pusher.syncPositionsToCloud("P1", {buttonAt("B1", 4)}, [&](std::optional<std::string> error) {
        outcome.set_value(std::move(error));
    });
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(done.get(), std::nullopt);
    EXPECT_EQ(fx.backend().rows("buttons").at(0).at("position"), 4);

    std::promise<std::optional<std::string>> failed;
    // With PATCH requests matched by this rule the push must fail, and the callback gets a
    // non-empty description.
    fx.backend().addRule({{"method", "PATCH"}, {"drop", true}});
    pusher.syncPositionsToCloud("P1", {buttonAt("B1", 5)}, [&](std::optional<std::string> error) {
        failed.set_value(std::move(error));
    });
    auto failure = failed.get_future();
    ASSERT_EQ(failure.wait_for(10s), std::future_status::ready);
    const auto description = failure.get();
    ASSERT_TRUE(description.has_value());
    EXPECT_FALSE(description->empty());
    // The failed push leaves the position at 4 rather than 5.
    EXPECT_EQ(fx.backend().rows("buttons").at(0).at("position"), 4);
}

}  // namespace
}  // namespace quindle
