#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "CloudTestSupport.h"
#include "cloud/CloudDeckMerge.h"

namespace quindle {
namespace {

using namespace test;
namespace json = boost::json;

/// A 3 × 3 profile: folder F at 0 holding folder G (at 1) and x (at 2, held: chain C); G holds
/// y at 1; t at 1 and u at 2 are on the top level. C chains A with a pause.
Profile folderProfile() {
    Profile p = makeProfile("P1", {shellAction("A", "true")});
    p.rows = 3;
    p.columns = 3;
    Action pause = makeAction("W", ActionType::appleScript, "Pause");
    pause.script = "delay 1.5";
    p.actions.push_back(pause);
    p.actions.push_back(chainAction("C", {"A", "W", "A"}));
    DeckButton f = buttonAt("F", 0);
    f.isFolder = true;
    f.folderContents = std::vector<std::string>{"G", "x"};
    f.name = "Media";
    f.color = "#FF0000";
    DeckButton g = buttonAt("G", 1);
    g.isFolder = true;
    g.folderContents = std::vector<std::string>{"y"};
    DeckButton x = buttonAt("x", 2, "A");
    x.holdActionId = "C";
    DeckButton t = buttonAt("t", 1, "A");
    t.holdActionId = "C";
    p.buttons = {f, g, x, buttonAt("y", 1, "A"), t, buttonAt("u", 2, "A")};
    return p;
}

/// Runs an operation of the service to its end on a pool of its own, then drains the main
/// queue, so what the test reads next is the state the operation left.
template <typename T>
T finish(CloudFixture& fx, boost::asio::awaitable<T> operation) {
    boost::asio::thread_pool pool{1};
    auto result = boost::asio::co_spawn(pool, std::move(operation), boost::asio::use_future);
    result.wait();
    fx.mainThread().drain();
    return result.get();
}

class CloudFolderSyncTest : public ::testing::Test {
  protected:
    CloudFixture fx{200ms};
    std::shared_ptr<CloudSyncService> service = fx.makeService();
};

TEST_F(CloudFolderSyncTest, FoldersAndTheirButtonsAreNeitherUploadedNorPushed) {
    fx.signIn(*service);
    const Profile deck = folderProfile();
    fx.config().saveProfiles({deck});
    fx.backend().clearRequests();

    finish(fx, service->syncToCloud());
    std::vector<std::string> buttonRows;
    for (const auto& row : fx.backend().rows("buttons")) {
        buttonRows.push_back(std::string(row.at("id").as_string()));
    }
    EXPECT_EQ(buttonRows, (std::vector<std::string>{"t", "u"}));

    fx.backend().clearRequests();
    std::vector<DeckButton> moved = deck.buttons;
    for (auto& button : moved) {
        button.position += 3;
    }
    finish(fx, service->syncPositionsToCloud("P1", moved));
    EXPECT_EQ(requestLines(fx.backend().requests()),
              (std::vector<std::string>{"PATCH /rest/v1/buttons?id=eq.t",
                                        "PATCH /rest/v1/buttons?id=eq.u"}));
}

TEST_F(CloudFolderSyncTest, DownloadsNeverMoveFoldersAndKeepHoldsAndPauses) {
    fx.signIn(*service);
    const Profile deck = folderProfile();
    fx.config().saveProfiles({deck});
    finish(fx, service->syncToCloud());

    // Uploaded, then moved back here: the round trip changes nothing.
    finish(fx, service->syncFromCloud());
    EXPECT_EQ(fx.config().loadProfiles(), std::vector<Profile>{deck});

    // Rows naming the folder and its buttons (another device, or uploads from before they
    // went into the folder) move none of them; the top level still follows the rows.
    json::array rows = fx.backend().rows("buttons");
    for (auto& row : rows) {
        row.as_object()["position"] = row.at("id") == "t" ? 7 : 8;
    }
    for (const char* id : {"F", "G", "x", "y"}) {
        rows.push_back(json::object{{"id", id}, {"profile_id", "P1"}, {"position", 6}});
    }
    fx.backend().putRows("buttons", rows);
    finish(fx, service->syncFromCloud());

    Profile expected = deck;
    expected.buttons[4].position = 7;
    expected.buttons[5].position = 8;
    EXPECT_EQ(fx.config().loadProfiles(), std::vector<Profile>{expected});
}

TEST(CloudButtonsTest, LeaveOutFolderButtonsAndWhatFoldersList) {
    const Profile deck = folderProfile();
    std::vector<std::string> ids;
    for (const auto& button : cloudButtons(deck.buttons)) {
        ids.push_back(button.id);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"t", "u"}));
    // A list on a button that is not a folder holds nothing.
    std::vector<DeckButton> plain = {buttonAt("a", 0), buttonAt("b", 1)};
    plain[0].folderContents = std::vector<std::string>{"b"};
    EXPECT_EQ(cloudButtons(plain), plain);
}

}  // namespace
}  // namespace quindle
