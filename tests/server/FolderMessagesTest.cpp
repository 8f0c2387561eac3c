/*
 * Drives folder requests through a running server against one small deck with two nested folder
 * levels. Each test checks the reply and the stored result. The fixture stores profile "a" from
 * folderDeck and an empty "b", then connects one client. exchange sends a request and reads the
 * reply; when asked, it also reads the following sync, whose first profile must match what is on
 * disk. expectRefused requires the exact error text and an unchanged stored deck. Changing cases
 * compare cells per level through cellsOf, levelOf and findButton, and end by requiring
 * repairFolders to find nothing to repair.
 */
#include <boost/json.hpp>
#include <map>

#include "ServerFixture.h"
#include "model/FolderTree.h"
#include "model/JsonCodec.h"
#include "platform/AtomicFile.h"

namespace quindle {
namespace {

namespace json = boost::json;
using test::buttonAt;
using test::makeProfile;
using test::shellAction;

/// A folder named after its id, as the page shows one.
DeckButton folderAt(std::string id, int position, std::vector<std::string> contents) {
    // Only the face name is set here, so a folder's name is predictable, e.g. "Folder F" for id F.
    DeckButton folder = test::folderAt(std::move(id), position, std::move(contents));
    folder.name = "Folder " + folder.id;
    return folder;
}

// A pause step for chains: an AppleScript action whose script is "delay " plus the seconds, e.g.
// "delay 0.5" for "0.5".
Action pauseAction(std::string id, std::string seconds) {
    Action pause = test::makeAction(std::move(id), ActionType::appleScript, "Pause");
    pause.script = "delay " + seconds;
    return pause;
}

/// A 2 × 2 profile "a":
///   top level: F (folder) at 0, t at 1, u at 2, cell 3 free;
///   F:         G (folder) at 1, x at 2 (held: h), cell 3 free;
///   G:         y at 1, cells 2 and 3 free.
Profile folderDeck() {
    // The order of the buttons vector matters: index 0 is F and index 4 is x, and the assignments
    // below rely on both.
    Profile p =
        makeProfile("a",
                    {shellAction("t", "true"), shellAction("u", "true"), shellAction("x", "true"),
                     shellAction("y", "true"), shellAction("h", "true")},
                    {folderAt("F", 0, {"G", "x"}), buttonAt("t", 1, "t"), buttonAt("u", 2, "u"),
                     folderAt("G", 1, {"y"}), buttonAt("x", 2, "x"), buttonAt("y", 1, "y")});
    // Two rows by two columns gives cells 0 to 3, so any position of 4 or more is off the grid.
    p.rows = 2;
    p.columns = 2;
    // x gets hold action h, so moves, saves and deletes can be checked to keep or clear a hold.
    p.buttons[4].holdActionId = "h";
    // F carries a member the codec does not know, which a partial saveConfig must leave in place.
    p.buttons[0].unknownMembers = {{"badge", "new"}};
    return p;
}

/// What each cell of @p level shows: an action id, or "folder <id>".
std::map<int, std::string> cellsOf(const Profile& profile, const Level& level) {
    std::map<int, std::string> cells;
    // Only the buttons of the given level are listed, each keyed by its cell; a free cell is
    // simply absent from the map.
    for (const DeckButton* b : buttonsOfLevel(profile, level)) {
        // Folders show their id and other buttons the action they run; a button without an action
        // id shows "?", so it stands out in a comparison.
        cells[b->position] = b->isFolder ? "folder " + b->id : b->actionId.value_or("?");
    }
    return cells;
}

class FolderMessagesTest : public test::ServerFixture {
  protected:
    void SetUp() override {
        ServerFixture::SetUp();
        deck = folderDeck();
        // Profile "a" is saved first, so index 0 of both the sync and the stored file is the deck
        // under test.
        config->saveProfiles({deck, makeProfile("b")});
        sender = connect();
    }

    /// Sends @p request; returns the reply and, when it changed the deck, the stored profile
    /// "a" (which the snapshot that follows must show).
    std::string exchange(const std::string& request, Profile* after = nullptr) {
        sender->send(request);
        auto reply = sender->read();
        // A missing reply fails the test but still yields "", so the later expectations report
        // against the request.
        EXPECT_TRUE(reply) << request;
        if (after != nullptr) {
            // Only a request expected to change the deck is followed by reading a sync, which
            // carries the profiles as stored.
            auto sync = sender->readType("sync");
            EXPECT_TRUE(sync) << request;
            if (sync) {
                *after = profileFromJson(sync->at("profiles").as_array()[0]);
                std::string bytes;
                // The profiles file must decode to the same profile as the sync, so the broadcast
                // matches what was written.
                EXPECT_FALSE(readWholeFile(config->profilesPath(), bytes));
                EXPECT_EQ(decodeProfiles(bytes)[0], *after);
            }
        }
        return reply.value_or("");
    }

    void expectRefused(const std::string& request, const std::string& message) {
        // The whole error text is compared, member order included, so each refusal must give
        // exactly its reason.
        EXPECT_EQ(exchange(request),
                  R"({"type":"error","success":false,"message":")" + message + "\"}")
            << request;
        // A refused request must leave the stored deck exactly as the fixture saved it.
        EXPECT_EQ(config->loadProfiles()[0], deck) << request;
    }

    Profile deck;
    std::unique_ptr<test::WsTestClient> sender;
};

// Any of these four success replies is accepted, since the first test mixes adds, deletes, saves
// and moves in one table.
const char* kApplied[] = {
    R"({"type":"buttonAdded","success":true})", R"({"type":"buttonDeleted","success":true})",
    R"({"type":"actionSaved","success":true})", R"({"type":"positionsUpdated","success":true})"};

TEST_F(FolderMessagesTest, EachEditTouchesOnlyTheLevelItNames) {
    struct Case {
        std::string request;
        Level level;
        std::map<int, std::string> cells;  // the level's cells afterwards
    };
    // Each case names one level and the cells it must show afterwards. addButton onto an occupied
    // cell replaces it: top-level cell 1 held t, so y takes it. updatePositions ignores ids
    // outside the named level: at the top level x and y are skipped and only t moves to 3, leaving
    // u at 2; in F, u is skipped while x goes to 3 and G to 2.
    const Case cases[] = {
        {R"({"type":"addButton","profileId":"a","position":1,"actionId":"y"})",
         Level{},
         {{0, "folder F"}, {1, "y"}, {2, "u"}}},
        {R"({"type":"addButton","profileId":"a","folderId":"F","position":2,"actionId":"t"})",
         Level("F"),
         {{1, "folder G"}, {2, "t"}}},
        {R"({"type":"addButton","profileId":"a","folderId":"G","position":3,"actionId":"u"})",
         Level("G"),
         {{1, "y"}, {3, "u"}}},
        {R"({"type":"deleteButton","profileId":"a","position":1})",
         Level{},
         {{0, "folder F"}, {2, "u"}}},
        {R"({"type":"deleteButton","profileId":"a","folderId":"G","position":1})", Level("G"), {}},
        {R"({"type":"deleteButton","profileId":"a","folderId":"F","position":2})",
         Level("F"),
         {{1, "folder G"}}},
        {R"({"type":"saveAction","profileId":"a","position":2,"actionId":"y","action":)"
         R"({"name":"Y","type":"shell","command":"true"}})",
         Level{},
         {{0, "folder F"}, {1, "t"}, {2, "y"}}},
        {R"({"type":"saveAction","profileId":"a","folderId":"F","position":2,"actionId":"x",)"
         R"("action":{"name":"X","type":"shell","command":"true"}})",
         Level("F"),
         {{1, "folder G"}, {2, "x"}}},
        {R"({"type":"updatePositions","profileId":"a","buttons":[)"
         R"({"id":"t","position":3},{"id":"x","position":3},{"id":"y","position":3}]})",
         Level{},
         {{0, "folder F"}, {2, "u"}, {3, "t"}}},
        {R"({"type":"updatePositions","profileId":"a","folderId":"F","buttons":[)"
         R"({"id":"x","position":3},{"id":"G","position":2},{"id":"u","position":1}]})",
         Level("F"),
         {{2, "folder G"}, {3, "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // Each case starts again from the untouched deck, since the case before changed the store.
        config->saveProfiles({deck, makeProfile("b")});
        Profile after;
        const std::string reply = exchange(c.request, &after);
        EXPECT_TRUE(std::find(std::begin(kApplied), std::end(kApplied), reply) !=
                    std::end(kApplied))
            << reply;
        EXPECT_EQ(cellsOf(after, c.level), c.cells);
        // Every button of every other level is still there, unchanged, in its level.
        for (const auto& before : deck.buttons) {
            // Buttons of the edited level are skipped; only the other levels must come through
            // unchanged.
            if (levelOf(deck, before.id) == c.level) {
                continue;
            }
            const DeckButton* now = findButton(after, before.id);
            ASSERT_NE(now, nullptr) << before.id;
            EXPECT_EQ(levelOf(after, before.id), levelOf(deck, before.id)) << before.id;
            EXPECT_EQ(now->position, before.position) << before.id;
            // Folders are checked by level and position only: a folder's record holds its own
            // level's list, and an edit of that level changes it, as F's list does when F's level
            // is edited.
            if (!before.isFolder) {
                EXPECT_EQ(*now, before) << before.id;
            }
        }
        // After any of these edits the folder lists must be consistent, with nothing left for
        // repairFolders to mend.
        EXPECT_TRUE(repairFolders(after).empty());
    }
}

TEST_F(FolderMessagesTest, RequestsAboutFoldersAreRefusedWithAReason) {
    // Each request pairs with its exact refusal. folderId "t" names a plain button, so it counts
    // as no folder. Top-level cell 0 holds F, so addButton there is refused instead of replacing
    // it, as it would a plain button. The grid is 2 × 2, so position 4 lies off it. addFolder onto
    // t's cell 1 is refused as taken, and a folderId of 5 is not a string, so the data counts as
    // missing.
    const std::pair<std::string, std::string> table[] = {
        {R"({"type":"addButton","profileId":"a","folderId":"nope","position":1,"actionId":"t"})",
         "Folder not found"},
        {R"({"type":"addButton","profileId":"a","folderId":"t","position":1,"actionId":"t"})",
         "Folder not found"},
        {R"({"type":"addButton","profileId":"a","folderId":"F","position":0,"actionId":"t"})",
         "The first cell of a folder is Back"},
        {R"({"type":"addButton","profileId":"a","position":0,"actionId":"t"})",
         "That cell holds a folder: move or delete the folder first"},
        {R"({"type":"addButton","profileId":"a","folderId":5,"position":1,"actionId":"t"})",
         "Missing data"},
        {R"({"type":"saveAction","profileId":"a","folderId":"F","position":1,"action":)"
         R"({"name":"n","type":"shell"}})",
         "That cell holds a folder: move or delete the folder first"},
        {R"({"type":"updatePositions","profileId":"a","folderId":"F","buttons":[)"
         R"({"id":"x","position":0}]})",
         "The first cell of a folder is Back"},
        {R"({"type":"deleteButton","profileId":"a","position":0})",
         "Say what happens to the folder's buttons"},
        {R"({"type":"deleteButton","profileId":"a","position":0,"contents":"keep"})",
         "Say what happens to the folder's buttons"},
        {R"({"type":"moveButton","profileId":"a","buttonId":"F","folderId":"G","position":2})",
         "A folder cannot go inside itself"},
        {R"({"type":"moveButton","profileId":"a","buttonId":"F","folderId":"F","position":3})",
         "A folder cannot go inside itself"},
        // y onto G's cell, or x onto F's, would send the folder into its own grid.
        {R"({"type":"moveButton","profileId":"a","buttonId":"x","position":0})",
         "A folder cannot go inside itself"},
        {R"({"type":"moveButton","profileId":"a","buttonId":"y","folderId":"F","position":1})",
         "A folder cannot go inside itself"},
        {R"({"type":"moveButton","profileId":"a","buttonId":"t","folderId":"F","position":0})",
         "The first cell of a folder is Back"},
        {R"({"type":"moveButton","profileId":"a","buttonId":"t","position":4})",
         "That cell is not on the grid"},
        {R"({"type":"moveButton","profileId":"a","buttonId":"q","position":3})",
         "Button not found"},
        {R"({"type":"moveButton","profileId":"a","buttonId":"t","folderId":"q","position":3})",
         "Folder not found"},
        {R"({"type":"moveButton","profileId":"a","buttonId":"t"})", "Missing data"},
        {R"({"type":"addFolder","profileId":"a","position":1,"name":"n"})", "That cell is taken"},
        {R"({"type":"addFolder","profileId":"a","folderId":"G","position":0,"name":"n"})",
         "The first cell of a folder is Back"},
        {R"({"type":"addFolder","profileId":"a","position":3})", "Missing data"},
        {R"({"type":"editFolder","profileId":"a","buttonId":"t","name":"n"})", "Folder not found"},
    };
    for (const auto& [request, message] : table) {
        expectRefused(request, message);
    }
}

TEST_F(FolderMessagesTest, MoveButtonGoesInOutUpAndSwaps) {
    struct Case {
        std::string request;
        // Each listed id maps to the level and cell it must end in; ids not listed are not
        // checked.
        std::map<std::string, std::pair<Level, int>> expected;
    };
    // A null folderId means the top level. Moving onto an occupied cell swaps the two buttons: t
    // into F's cell 2 sends x to t's old top-level cell 1, and t onto u's cell 2 puts u at 1.
    // Moving G out takes its contents along, so y stays in G at cell 1.
    const Case cases[] = {
        {R"({"type":"moveButton","profileId":"a","buttonId":"x","folderId":null,"position":3})",
         {{"x", {Level{}, 3}}, {"G", {Level("F"), 1}}}},
        {R"({"type":"moveButton","profileId":"a","buttonId":"t","folderId":"F","position":3})",
         {{"t", {Level("F"), 3}}, {"u", {Level{}, 2}}}},
        {R"({"type":"moveButton","profileId":"a","buttonId":"y","folderId":"F","position":3})",
         {{"y", {Level("F"), 3}}}},
        {R"({"type":"moveButton","profileId":"a","buttonId":"t","folderId":"F","position":2})",
         {{"t", {Level("F"), 2}}, {"x", {Level{}, 1}}}},
        {R"({"type":"moveButton","profileId":"a","buttonId":"t","position":2})",
         {{"t", {Level{}, 2}}, {"u", {Level{}, 1}}}},
        {R"({"type":"moveButton","profileId":"a","buttonId":"G","position":3})",
         {{"G", {Level{}, 3}}, {"y", {Level("G"), 1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        config->saveProfiles({deck, makeProfile("b")});
        Profile after;
        EXPECT_EQ(exchange(c.request, &after), R"({"type":"buttonMoved","success":true})");
        for (const auto& [id, place] : c.expected) {
            const DeckButton* b = findButton(after, id);
            ASSERT_NE(b, nullptr) << id;
            EXPECT_EQ(levelOf(after, id), place.first) << id;
            EXPECT_EQ(b->position, place.second) << id;
        }
        // No move here adds or drops a button, and x keeps its hold even when it is the one
        // swapped out.
        EXPECT_EQ(after.buttons.size(), deck.buttons.size());
        EXPECT_EQ(findButton(after, "x")->holdActionId, "h");
        EXPECT_TRUE(repairFolders(after).empty());
    }
}

TEST_F(FolderMessagesTest, FoldersAreAddedEditedAndNestAtMostEightDeep) {
    Profile after;
    std::string reply = exchange(
        R"({"type":"addFolder","profileId":"a","position":3,"name":"Media","icon":"music.note"})",
        &after);
    // The reply carries the new folder's id, which the edits and the depth checks below use.
    const auto added = json::parse(reply).as_object();
    EXPECT_EQ(added.at("type"), "folderAdded");
    const std::string id(added.at("buttonId").as_string());
    const DeckButton* folder = findFolder(after, id);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(levelOf(after, id), Level{});
    EXPECT_EQ(folder->position, 3);
    EXPECT_EQ(folder->name, "Media");
    EXPECT_EQ(folder->icon, "music.note");
    // A new folder has no color and no action of its own.
    EXPECT_FALSE(folder->color || folder->actionId);
    // A new folder's list exists and is empty, rather than being absent.
    EXPECT_TRUE(folder->folderContents && folder->folderContents->empty());

    EXPECT_EQ(exchange(R"({"type":"editFolder","profileId":"a","buttonId":")" + id +
                           R"(","name":"Music","icon":"","color":"#FF0000"})",
                       &after),
              R"({"type":"folderEdited","success":true})");
    folder = findFolder(after, id);
    EXPECT_EQ(folder->name, "Music");
    // An empty icon removes the icon rather than storing an empty string.
    EXPECT_FALSE(folder->icon);
    EXPECT_EQ(folder->color, "#FF0000");
    // Without icon or color the face keeps them; null removes.
    exchange(R"({"type":"editFolder","profileId":"a","buttonId":")" + id + R"(","name":"M"})",
             &after);
    EXPECT_EQ(findFolder(after, id)->color, "#FF0000");
    exchange(R"({"type":"editFolder","profileId":"a","buttonId":")" + id +
                 R"(","name":"M","color":null})",
             &after);
    EXPECT_FALSE(findFolder(after, id)->color);

    // G is at depth 2: six more folders fit inside it, one by one; the seventh does not.
    std::string parent = "G";
    // F is at depth 1 and G at 2, so the loop adds folders at depths 3 through kMaxFolderDepth,
    // each in cell 2 of the one made before; at the limit of 8 that the error names, that is six
    // folders.
    for (int depth = 3; depth <= kMaxFolderDepth; ++depth) {
        reply = exchange(R"({"type":"addFolder","profileId":"a","folderId":")" + parent +
                             R"(","position":2,"name":"d"})",
                         &after);
        // The next folder goes inside the one just made, so each pass nests one level deeper.
        parent = std::string(json::parse(reply).at("buttonId").as_string());
        EXPECT_EQ(levelDepth(after, parent), depth);
    }
    // The deepest folder now sits at the limit, so one more inside it is refused.
    EXPECT_EQ(exchange(R"({"type":"addFolder","profileId":"a","folderId":")" + parent +
                       R"(","position":2,"name":"d"})"),
              R"({"type":"error","success":false,"message":"Folders nest at most 8 deep"})");
    // Nor may a folder move in that would nest too deep.
    EXPECT_EQ(exchange(R"({"type":"moveButton","profileId":"a","buttonId":"G","folderId":")" +
                       parent + R"(","position":3})"),
              R"({"type":"error","success":false,"message":"A folder cannot go inside itself"})");
    // The folder made first sits at depth 1, so moving it into the deepest folder, at 8, would put
    // it at 9 and fails on depth; G fails above for a different reason, because the chain of new
    // folders lies inside G.
    EXPECT_EQ(exchange(R"({"type":"moveButton","profileId":"a","buttonId":")" + id +
                       R"(","folderId":")" + parent + R"(","position":3})"),
              R"({"type":"error","success":false,"message":"Folders nest at most 8 deep"})");
}

TEST_F(FolderMessagesTest, DeletingAFolderTakesItsButtonsOrMovesThemUp) {
    struct Case {
        std::string request;
        std::map<std::string, std::pair<Level, int>> kept;
        std::vector<std::string> gone;
    };
    // delete removes F with all it holds, G, x and y included. moveUp puts the contents into the
    // parent level: deleting F lifts G into F's freed cell 0 and x into the free cell 3, while y
    // stays inside G. Deleting G inside F moves y into G's freed cell 1, and x keeps cell 2.
    const Case cases[] = {
        {R"({"type":"deleteButton","profileId":"a","position":0,"contents":"delete"})",
         {{"t", {Level{}, 1}}, {"u", {Level{}, 2}}},
         {"F", "G", "x", "y"}},
        // G's cell is free once G goes, so y takes it.
        {R"({"type":"deleteButton","profileId":"a","folderId":"F","position":1,)"
         R"("contents":"moveUp"})",
         {{"y", {Level("F"), 1}}, {"x", {Level("F"), 2}}},
         {"G"}},
        {R"({"type":"deleteButton","profileId":"a","position":0,"contents":"moveUp"})",
         {{"G", {Level{}, 0}}, {"x", {Level{}, 3}}, {"y", {Level("G"), 1}}},
         {"F"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        config->saveProfiles({deck, makeProfile("b")});
        Profile after;
        EXPECT_EQ(exchange(c.request, &after), R"({"type":"buttonDeleted","success":true})");
        for (const auto& [id, place] : c.kept) {
            const DeckButton* b = findButton(after, id);
            ASSERT_NE(b, nullptr) << id;
            EXPECT_EQ(levelOf(after, id), place.first) << id;
            EXPECT_EQ(b->position, place.second) << id;
        }
        for (const auto& id : c.gone) {
            EXPECT_EQ(findButton(after, id), nullptr) << id;
        }
        // Only the buttons listed as gone are removed; every other button survives.
        EXPECT_EQ(after.buttons.size() + c.gone.size(), deck.buttons.size());
        EXPECT_EQ(after.actions, deck.actions);  // deleting buttons leaves actions alone
        EXPECT_TRUE(repairFolders(after).empty());
    }

    // With the top level full but for F's own cell, F's two buttons cannot both move up.
    deck.buttons.push_back(buttonAt("v", 3, "t"));
    // v fills cell 3, so only F's own cell 0 frees up and G and x cannot both move up; the whole
    // delete is refused and the stored deck, v included, stays as it is.
    config->saveProfiles({deck, makeProfile("b")});
    expectRefused(R"({"type":"deleteButton","profileId":"a","position":0,"contents":"moveUp"})",
                  "No free cell for the folder's buttons");
}

TEST_F(FolderMessagesTest, SaveConfigMergesByIdAndKeepsWhatHoldsAndChainsName) {
    // y holds the chain c, whose steps are x and a pause; u's action goes with u.
    deck.actions.push_back(test::chainAction("c", {"x", "p"}));
    // p is a pause used only as a step of c.
    deck.actions.push_back(pauseAction("p", "0.5"));
    // y's hold is c, so c and its steps are in use through a button.
    findButton(deck, "y")->holdActionId = "c";
    config->saveProfiles({deck, makeProfile("b")});

    Profile after;
    // The request lists buttons by id with only some fields: u is left out, x goes to cell 3, t
    // says isFolder false, and no button names a folder.
    EXPECT_EQ(exchange(R"({"type":"saveConfig","profile":{"id":"a","buttons":[)"
                       R"({"id":"F","position":0},{"id":"G","position":1},)"
                       R"({"id":"x","position":3,"actionId":"x"},{"id":"y","position":1},)"
                       R"({"id":"t","position":1,"actionId":"t","isFolder":false}]}})",
                       &after),
              R"({"type":"configSaved","success":true,"message":"Configuration saved"})");
    // u is dropped, so the six buttons become five.
    EXPECT_EQ(after.buttons.size(), 5U);
    EXPECT_EQ(findButton(after, "u"), nullptr);
    // F's stored record keeps what the request left out: its list, its face and the unknown badge
    // member.
    EXPECT_EQ(*findButton(after, "F"), deck.buttons[0]);  // contents, face, unknown members
    EXPECT_EQ(findButton(after, "x")->holdActionId, "h");
    EXPECT_EQ(findButton(after, "x")->position, 3);
    // x stays in F even though the request names no folder; only its position changes.
    EXPECT_EQ(levelOf(after, "x"), Level("F"));
    EXPECT_EQ(findButton(after, "y")->holdActionId, "c");
    std::set<std::string> actions;
    for (const auto& a : after.actions) {
        actions.insert(a.id);
    }
    // u's action goes with u; c and p stay because y holds c, and x stays both as x's action and
    // as a step of c.
    EXPECT_EQ(actions, (std::set<std::string>{"t", "x", "y", "h", "c", "p"}));
}

TEST_F(FolderMessagesTest, DeleteActionClearsHoldsAndTakesOnlyItsOwnPauses) {
    // Chain c: y, p1, p2; chain d (on u's hold): p2. Deleting c takes p1, not p2.
    deck.actions.push_back(test::chainAction("c", {"y", "p1", "p2"}));
    // d also uses p2, so p2 is shared between the two chains while p1 belongs to c alone.
    deck.actions.push_back(test::chainAction("d", {"p2"}));
    deck.actions.push_back(pauseAction("p1", "1"));
    deck.actions.push_back(pauseAction("p2", "2.5"));
    findButton(deck, "t")->holdActionId = "c";
    findButton(deck, "u")->holdActionId = "d";
    config->saveProfiles({deck, makeProfile("b")});

    Profile after;
    // deleteAction names no profile, only the action id.
    EXPECT_EQ(exchange(R"({"type":"deleteAction","actionId":"c"})", &after),
              R"({"type":"actionDeleted","success":true})");
    std::set<std::string> actions;
    for (const auto& a : after.actions) {
        actions.insert(a.id);
    }
    // c and p1 go; p2 stays for d, and y stays because button y shows it.
    EXPECT_EQ(actions, (std::set<std::string>{"t", "u", "x", "y", "h", "d", "p2"}));
    EXPECT_FALSE(findButton(after, "t")->holdActionId);
    // A hold on another chain is left alone.
    EXPECT_EQ(findButton(after, "u")->holdActionId, "d");

    // The hold action's button stays, without its hold; a button showing a deleted action
    // leaves its folder's list too.
    exchange(R"({"type":"deleteAction","actionId":"h"})", &after);
    // Deleting a hold action keeps the button and clears only its hold.
    ASSERT_NE(findButton(after, "x"), nullptr);
    EXPECT_FALSE(findButton(after, "x")->holdActionId);
    // y is button y's own action, so deleting it removes the button, which empties G's list.
    exchange(R"({"type":"deleteAction","actionId":"y"})", &after);
    EXPECT_EQ(findButton(after, "y"), nullptr);
    EXPECT_TRUE(findFolder(after, "G")->folderContents->empty());
    EXPECT_TRUE(repairFolders(after).empty());
}

}  // namespace
}  // namespace quindle
