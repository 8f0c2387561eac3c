/*
 * Exercises the server's editing messages end to end: each test starts from three stored profiles
 * and two connected clients, sends a JSON request from one client and checks the exact reply text.
 * For accepted requests it also checks the sync snapshot that both clients receive and the
 * profiles file on disk. The exchange helper ties these checks together, so each test only states
 * the request and what the snapshot must then hold. Refused requests are shown to change nothing
 * by a ping round trip that no broadcast may come before, and by comparing the stored profiles.
 * The last test sends profile creations from twelve clients at once and checks that none is lost.
 */
#include <algorithm>
#include <boost/json.hpp>
#include <set>
#include <thread>

#include "ServerFixture.h"
#include "model/JsonCodec.h"
#include "platform/AtomicFile.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
using test::buttonAt;
using test::makeProfile;
using test::shellAction;

// Decodes each element of the message's "profiles" array in order; at() and as_array() throw on a
// sync without that array, so such a message fails the test instead of yielding an empty list.
std::vector<Profile> snapshotProfiles(const json::object& sync) {
    std::vector<Profile> out;
    for (const auto& p : sync.at("profiles").as_array()) {
        out.push_back(profileFromJson(p));
    }
    return out;
}

// The sender issues every request and the observer only listens, so a snapshot reaching the
// observer shows that edits are broadcast to clients other than the one asking.
class EditingMessagesTest : public test::ServerFixture {
  protected:
    // The base SetUp runs first so that config and the server it prepares exist before profiles
    // are saved and the clients connect.
    void SetUp() override {
        ServerFixture::SetUp();
        // a: actions x, y with buttons at 0 and 1;  b: action z with a button at 0;  c: empty.
        config->saveProfiles(
            {makeProfile("a", {shellAction("x", "true"), shellAction("y", "true")},
                         {buttonAt("bx", 0, "x"), buttonAt("by", 1, "y")}),
             makeProfile("b", {shellAction("z", "true")}, {buttonAt("bz", 0, "z")}),
             makeProfile("c")});
        // Both clients connect only after the profiles are saved, so the state they start from is
        // the one described above.
        sender = connect();
        observer = connect();
    }

    /// Sends @p request and returns the reply; on success both clients must then receive the
    /// new snapshot, which is returned through @p after.
    std::string exchange(const std::string& request, std::vector<Profile>* after = nullptr) {
        // The reply is read before any snapshot, and that order is kept for every request,
        // including ones that expect a snapshot.
        sender->send(request);
        auto reply = sender->read();
        EXPECT_TRUE(reply) << request;
        // Refused requests pass no output, so the helper never waits for a snapshot that will not
        // come.
        if (after != nullptr) {
            auto mine = sender->readType("sync");
            auto theirs = observer->readType("sync");
            EXPECT_TRUE(mine && theirs) << request;
            if (mine && theirs) {
                // Both clients must see the same snapshot, compared as whole JSON objects, before
                // it is decoded and handed back.
                EXPECT_EQ(*mine, *theirs);
                *after = snapshotProfiles(*mine);
                // The file holds what the snapshot shows.
                std::string bytes;
                // A false result from readWholeFile is taken as a successful read; the decoded
                // file must equal the snapshot, so a broadcast that ran ahead of the write fails
                // here.
                EXPECT_FALSE(readWholeFile(config->profilesPath(), bytes));
                EXPECT_EQ(decodeProfiles(bytes), *after);
            }
        }
        // With no reply the helper returns an empty string, so a comparison with the expected text
        // fails instead of throwing.
        return reply.value_or("");
    }

    /// No snapshot follows a refused request.
    void expectNoBroadcast() {
        // The pong must be the sender's next message: a snapshot broadcast by an earlier refused
        // request would arrive first and fail this check.
        sender->send(R"({"type":"ping"})");
        EXPECT_EQ(json::parse(*sender->read()).at("type"), "pong");
    }

    std::unique_ptr<test::WsTestClient> sender;
    std::unique_ptr<test::WsTestClient> observer;
};

TEST_F(EditingMessagesTest, RefusedRequestsChangeNothing) {
    // Each row pairs a request with the exact error it must get; "q" names no stored profile or
    // action. Wrong types count as missing: a position given as the string "1" or a name given as
    // 5 is refused like an absent member.
    const std::pair<std::string, std::string> table[] = {
        {R"({"type":"updatePositions","profileId":"a"})", "Missing data"},
        {R"({"type":"updatePositions","profileId":"a","buttons":[1]})", "Missing data"},
        {R"({"type":"updatePositions","profileId":"q","buttons":[]})", "Profile not found"},
        {R"({"type":"deleteButton","profileId":"a","position":"1"})", "Missing data"},
        {R"({"type":"deleteButton","profileId":"q","position":1})", "Profile not found"},
        {R"({"type":"addButton","profileId":"a","position":2})", "Missing data"},
        {R"({"type":"addButton","profileId":"q","position":2,"actionId":"x"})",
         "Profile not found"},
        {R"({"type":"addButton","profileId":"a","position":2,"actionId":"q"})", "Action not found"},
        {R"({"type":"saveAction","profileId":"a","position":2})", "Missing data"},
        {R"({"type":"saveAction","profileId":"a","position":2,"action":{"name":"n"}})",
         "Invalid action data"},
        {R"({"type":"saveAction","profileId":"q","position":2,"action":{"name":"n","type":"shell"}})",
         "Profile not found"},
        {R"({"type":"saveAction","profileId":"a","position":0,"actionId":"q","action":{"name":"n","type":"shell"}})",
         "Action not found"},
        {R"({"type":"deleteAction"})", "Missing actionId"},
        {R"({"type":"deleteAction","actionId":"q"})", "Action not found"},
        {R"({"type":"saveConfig","profile":{"buttons":[]}})", "Missing profile data"},
        {R"({"type":"saveConfig","profile":{"id":"q"}})", "Profile not found"},
        {R"({"type":"createProfile","name":5})", "Missing name"},
        {R"({"type":"renameProfile","profileId":"a"})", "Missing data"},
        {R"({"type":"renameProfile","profileId":"q","name":"n"})", "Profile not found"},
        {R"({"type":"reorderProfiles","profileIds":["a",1]})", "Missing profileIds"},
        {R"({"type":"deleteProfile"})", "Missing profileId"},
    };
    // Taken before any request, so the comparison at the end covers every row of the table.
    const auto before = config->loadProfiles();
    for (const auto& [request, message] : table) {
        EXPECT_EQ(exchange(request),
                  R"({"type":"error","success":false,"message":")" + message + "\"}")
            << request;
    }
    expectNoBroadcast();
    EXPECT_EQ(config->loadProfiles(), before);
}

// Of the four entries, bx moves to 5, by without a position and the unknown id are skipped, and
// the second by entry with 7.0 applies, so by ends at 7.
TEST_F(EditingMessagesTest, UpdatePositionsMovesKnownButtonsAndSkipsTheRest) {
    std::vector<Profile> after;
    EXPECT_EQ(exchange(R"({"type":"updatePositions","profileId":"a","buttons":[)"
                       R"({"id":"bx","position":5},{"id":"by"},{"id":"nope","position":2},)"
                       R"({"id":"by","position":7.0}]})",
                       &after),
              R"({"type":"positionsUpdated","success":true})");
    // Profile a is first in the snapshot and its buttons keep their stored order: bx at index 0,
    // by at index 1.
    EXPECT_EQ(after[0].buttons[0].position, 5);
    EXPECT_EQ(after[0].buttons[1].position, 7);
}

TEST_F(EditingMessagesTest, ButtonsAreAddedReplacedAndDeleted) {
    std::vector<Profile> after;
    // An action from another profile is copied in once.
    EXPECT_EQ(
        exchange(R"({"type":"addButton","profileId":"a","position":3,"actionId":"z"})", &after),
        R"({"type":"buttonAdded","success":true})");
    // z lives in b, so adding it to a copies it in: a's actions go from 2 to 3. The second add at
    // position 4 copies nothing, but buttons go from 2 to 4.
    EXPECT_EQ(after[0].actions.size(), 3U);
    exchange(R"({"type":"addButton","profileId":"a","position":4,"actionId":"z"})", &after);
    EXPECT_EQ(after[0].actions.size(), 3U);
    EXPECT_EQ(after[0].buttons.size(), 4U);

    // An occupied cell is replaced; the replaced button's action stays.
    exchange(R"({"type":"addButton","profileId":"a","position":0,"actionId":"y"})", &after);
    // Replacing cell 0 keeps the count at 4 and appends the new button at the end, while x stays
    // among the actions.
    ASSERT_EQ(after[0].buttons.size(), 4U);
    EXPECT_EQ(after[0].buttons.back().position, 0);
    EXPECT_EQ(after[0].buttons.back().actionId, "y");
    EXPECT_EQ(after[0].actions[0].id, "x");

    EXPECT_EQ(exchange(R"({"type":"deleteButton","profileId":"a","position":3})", &after),
              R"({"type":"buttonDeleted","success":true})");
    EXPECT_EQ(after[0].buttons.size(), 3U);
    // An empty cell is not an error and still broadcasts.
    EXPECT_EQ(exchange(R"({"type":"deleteButton","profileId":"a","position":19})", &after),
              R"({"type":"buttonDeleted","success":true})");
    EXPECT_EQ(after[0].buttons.size(), 3U);
}

TEST_F(EditingMessagesTest, SaveActionBuildsTheActionFromTheRequest) {
    std::vector<Profile> after;
    // The request's id "ignored" is not kept; the kind "chain" is stored as multiAction, and the
    // missing icon and color get the defaults checked below.
    EXPECT_EQ(exchange(R"({"type":"saveAction","profileId":"c","position":2,"action":)"
                       R"({"id":"ignored","name":"Both","type":"chain","actionIds":["x","y"]}})",
                       &after),
              R"({"type":"actionSaved","success":true})");
    const Action& chain = after[2].actions.at(0);
    EXPECT_NE(chain.id, "ignored");
    EXPECT_EQ(chain.type, ActionType::multiAction);
    EXPECT_EQ(chain.actions, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(chain.icon, "star.fill");
    EXPECT_EQ(chain.color, "#3b82f6");
    EXPECT_EQ(after[2].buttons.at(0).actionId, chain.id);

    exchange(
        R"({"type":"saveAction","profileId":"c","position":2,"action":)"
        R"({"name":"Copy","type":"keyboard","keyCombo":"cmd+c","icon":"doc","customIcon":"data:x"}})",
        &after);
    // The kind is given as "Shell" with a capital S, and the test expects it to be stored as
    // appleScript.
    exchange(
        R"({"type":"saveAction","profileId":"c","position":3,"action":{"name":"S","type":"Shell"}})",
        &after);
    // Three actions now: the chain, the keyboard action saved over cell 2, and the one saved at
    // cell 3.
    ASSERT_EQ(after[2].actions.size(), 3U);
    EXPECT_EQ(after[2].actions[1].type, ActionType::keyboardShortcut);
    EXPECT_EQ(after[2].actions[1].keyCombo, "cmd+c");
    EXPECT_EQ(after[2].actions[1].customIcon, "data:x");
    EXPECT_EQ(after[2].actions[2].type, ActionType::appleScript);
    // Two saves for cell 2 leave two actions but one button, pointing at the newer action.
    ASSERT_EQ(after[2].buttons.size(), 2U);
    EXPECT_EQ(after[2].buttons[0].actionId, after[2].actions[1].id);
}

// Before the edit, x is stored in a, copied into b by addButton, and run by a chain saved in c.
TEST_F(EditingMessagesTest, SaveActionWithAnActionIdEditsThatActionInPlace) {
    std::vector<Profile> after;
    // x is shown in a and b, and run by a chain in c.
    exchange(R"({"type":"addButton","profileId":"b","position":3,"actionId":"x"})", &after);
    exchange(R"({"type":"saveAction","profileId":"c","position":0,"action":)"
             R"({"name":"Chain","type":"chain","actionIds":["x","y"]}})",
             &after);
    const std::string chainId = after[2].actions.at(0).id;
    const auto buttonsBefore = after[0].buttons;

    EXPECT_EQ(
        exchange(
            R"({"type":"saveAction","profileId":"a","position":0,"actionId":"x","action":)"
            R"({"name":"Edited","type":"shell","command":"echo edited","icon":"globe","color":"#222222"}})",
            &after),
        R"({"type":"actionSaved","success":true})");
    // The button keeps its id and cell; no second action appears.
    EXPECT_EQ(after[0].buttons, buttonsBefore);
    ASSERT_EQ(after[0].actions.size(), 2U);
    // Editing by actionId must change every stored copy of x, in a and in b, while the chain in c
    // keeps its id and its list of action ids.
    for (const Profile* p : {&after[0], &after[1]}) {
        const auto it = std::find_if(p->actions.begin(), p->actions.end(),
                                     [](const Action& a) { return a.id == "x"; });
        ASSERT_NE(it, p->actions.end()) << p->id;
        EXPECT_EQ(it->name, "Edited") << "every stored copy is edited";
        EXPECT_EQ(it->command, "echo edited");
        EXPECT_EQ(it->icon, "globe");
        EXPECT_EQ(it->color, "#222222");
    }
    EXPECT_EQ(after[2].actions.at(0).id, chainId);
    EXPECT_EQ(after[2].actions.at(0).actions, (std::vector<std::string>{"x", "y"}));

    // Edited from a cell that shows another action: the cell then shows the edited one.
    exchange(R"({"type":"saveAction","profileId":"a","position":1,"actionId":"x","action":)"
             R"({"name":"Again","type":"shell","command":"true"}})",
             &after);
    ASSERT_EQ(after[0].buttons.size(), 2U);
    EXPECT_EQ(after[0].buttons[0].actionId, "x");
    EXPECT_EQ(after[0].buttons[1].position, 1);
    EXPECT_EQ(after[0].buttons[1].actionId, "x");
    EXPECT_EQ(after[0].actions.size(), 2U) << "y stays stored";
}

TEST_F(EditingMessagesTest, EditsKeepWhatANewerBuildStoredAndLeaveItsKindsAlone) {
    auto profiles = config->loadProfiles();
    // Members the model does not know are kept in unknownMembers, and the edit below must carry
    // them over unchanged.
    profiles[0].actions[0].unknownMembers = {{"schedule", {{"every", "monday"}}}};
    // An action whose kind, "countdown", is not one the form can express, stored with a button at
    // cell 2.
    const Action future = actionFromJson(
        parseJson(R"({"id":"f","name":"Timer","icon":"timer","color":"#000000","type":"countdown",)"
                  R"("seconds":90,"command":"true"})"));
    profiles[0].actions.push_back(future);
    profiles[0].buttons.push_back(buttonAt("bf", 2, "f"));
    config->saveProfiles(profiles);

    std::vector<Profile> after;
    EXPECT_EQ(
        exchange(R"({"type":"saveAction","profileId":"a","position":0,"actionId":"x","action":)"
                 R"({"name":"Edited","type":"shell","command":"echo"}})",
                 &after),
        R"({"type":"actionSaved","success":true})");
    EXPECT_EQ(after[0].actions[0].name, "Edited");
    EXPECT_EQ(after[0].actions[0].command, "echo");
    EXPECT_EQ(after[0].actions[0].unknownMembers, profiles[0].actions[0].unknownMembers);
    EXPECT_EQ(after[0].actions[2], future);

    // Its form would drop what the kind means: editing it is refused and changes nothing.
    EXPECT_EQ(
        exchange(R"({"type":"saveAction","profileId":"a","position":2,"actionId":"f","action":)"
                 R"({"name":"Mine","type":"shell","command":"rm -rf ~"}})"),
        R"({"type":"error","success":false,"message":")"
        R"(This button needs a newer version of Quindle"})");
    expectNoBroadcast();
    EXPECT_EQ(config->findActionById("f"), future);

    // Moving and removing it work.
    exchange(R"({"type":"updatePositions","profileId":"a","buttons":[{"id":"bf","position":5}]})",
             &after);
    EXPECT_EQ(after[0].buttons.at(2).position, 5);
    EXPECT_EQ(after[0].actions.at(2), future);
    EXPECT_EQ(exchange(R"({"type":"deleteAction","actionId":"f"})", &after),
              R"({"type":"actionDeleted","success":true})");
    EXPECT_EQ(after[0].actions.size(), 2U);
}

TEST_F(EditingMessagesTest, DeleteActionAndSaveConfigPruneActions) {
    std::vector<Profile> after;
    // x is first copied into b, so deleting it must clear it from both profiles and from every
    // button that pointed at it.
    exchange(R"({"type":"addButton","profileId":"b","position":1,"actionId":"x"})", &after);
    EXPECT_EQ(exchange(R"({"type":"deleteAction","actionId":"x"})", &after),
              R"({"type":"actionDeleted","success":true})");
    for (const auto& p : after) {
        for (const auto& a : p.actions) {
            EXPECT_NE(a.id, "x");
        }
        for (const auto& b : p.buttons) {
            EXPECT_NE(b.actionId, "x");
        }
    }

    // Buttons referencing only z remain; y (no longer on a button) goes.
    EXPECT_EQ(
        exchange(R"({"type":"saveConfig","profile":{"id":"a","name":"ignored","buttons":[)"
                 R"({"id":"n1","position":2,"actionId":"z","isFolder":false},{"position":3}]}})",
                 &after),
        R"({"type":"configSaved","success":true,"message":"Configuration saved"})");
    EXPECT_EQ(after[0].name, "Profile a");
    ASSERT_EQ(after[0].buttons.size(), 1U);
    EXPECT_EQ(after[0].buttons[0].id, "n1");
    EXPECT_TRUE(after[0].actions.empty());  // z lives in b, not in a
}

TEST_F(EditingMessagesTest, ProfilesAreCreatedRenamedReorderedAndDeleted) {
    std::vector<Profile> after;
    // A new profile is appended after the three existing ones and named exactly as requested.
    const auto created =
        json::parse(exchange(R"({"type":"createProfile","name":"New Profile"})", &after));
    EXPECT_EQ(created.at("type"), "profileCreated");
    EXPECT_EQ(created.at("success"), true);
    ASSERT_EQ(after.size(), 4U);
    EXPECT_EQ(after[3].id, created.at("profileId").as_string());
    EXPECT_EQ(after[3].name, "New Profile");
    EXPECT_EQ(after[3].icon, "square.grid.3x3.fill");
    // The sum packs rows and columns into one number: 54 = 5 × 10 + 4, so 5 rows and 4 columns as
    // long as columns stay below 10.
    EXPECT_EQ(after[3].rows * 10 + after[3].columns, 54);

    // The name is stored exactly as sent, markup included.
    EXPECT_EQ(exchange(R"({"type":"renameProfile","profileId":"c","name":"<img src=x>"})", &after),
              R"({"type":"profileRenamed","success":true})");
    EXPECT_EQ(after[2].name, "<img src=x>");

    // Prints single-letter ids as they are and the generated id of the created profile as N, so
    // the order reads as a short string.
    auto order = [&] {
        std::string ids;
        for (const auto& p : after) {
            ids += p.id.size() == 1 ? p.id : "N";
        }
        return ids;
    };
    // Profiles left out of the list keep their relative order after the listed ones: ["b"] gives
    // "bacN".
    EXPECT_EQ(exchange(R"({"type":"reorderProfiles","profileIds":["b"]})", &after),
              R"({"type":"profilesReordered","success":true})");
    EXPECT_EQ(order(), "bacN");
    // Naming a profile twice neither duplicates nor loses one.
    exchange(R"({"type":"reorderProfiles","profileIds":["c","c","zz","a"]})", &after);
    EXPECT_EQ(order(), "cabN");

    // Deleting an unknown id still succeeds and broadcasts, with all four profiles left.
    EXPECT_EQ(exchange(R"({"type":"deleteProfile","profileId":"unknown"})", &after),
              R"({"type":"profileDeleted","success":true})");
    EXPECT_EQ(after.size(), 4U);
    for (const char* id : {"a", "b", "c"}) {
        exchange(std::string(R"({"type":"deleteProfile","profileId":")") + id + "\"}", &after);
    }
    ASSERT_EQ(after.size(), 1U);
    // Only one profile remains, so even an unknown id gets this refusal.
    EXPECT_EQ(exchange(R"({"type":"deleteProfile","profileId":"whatever"})"),
              R"({"type":"error","success":false,"message":"Cannot delete last profile"})");
}

// 12 clients each create 8 profiles, so 96 new ones plus the 3 stored ones make 99.
TEST_F(EditingMessagesTest, ConcurrentEditsFromManyClientsAreAllKept) {
    constexpr int kClients = 12;
    constexpr int kEach = 8;
    std::vector<std::thread> threads;
    std::atomic<int> confirmed{0};
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            test::WsTestClient client(port());
            // Each thread first waits for its own client's initial snapshot; one that never gets
            // it stops early, and the count check below then fails.
            if (!client.readType("sync")) {
                return;
            }
            for (int i = 0; i < kEach; ++i) {
                client.send(R"({"type":"createProfile","name":"c)" + std::to_string(c) + "-" +
                            std::to_string(i) + "\"}");
                // A creation counts only if its confirmation arrives within 10 s.
                if (client.readType("profileCreated", 10s)) {
                    ++confirmed;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(confirmed, kClients * kEach);
    std::set<std::string> names;
    for (const auto& p : config->loadProfiles()) {
        names.insert(p.name);
    }
    // The file on disk must also hold all 99 profiles, not only what loadProfiles returns.
    std::string bytes;
    ASSERT_FALSE(readWholeFile(config->profilesPath(), bytes));
    EXPECT_EQ(decodeProfiles(bytes).size(), static_cast<std::size_t>(3 + kClients * kEach));
    for (int c = 0; c < kClients; ++c) {
        for (int i = 0; i < kEach; ++i) {
            EXPECT_TRUE(names.count("c" + std::to_string(c) + "-" + std::to_string(i)));
        }
    }
    // A client connecting now sees every edit in its first snapshot.
    test::WsTestClient late(port());
    EXPECT_EQ(snapshotProfiles(*late.readType("sync")).size(),
              static_cast<std::size_t>(3 + kClients * kEach));
}

}  // namespace
}  // namespace quindle
