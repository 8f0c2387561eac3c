/*
 * Checks the folder tree of a profile: repairFolders on hand-built faulty layouts, the level
 * helpers that find which folder lists a button, the JSON round trip of folder looks and hold
 * actions, and the repair the config store runs when it loads profiles.json. Each test lays out
 * buttons by id, cell and folder listing through the shared builders, then reads results back
 * through levelOf, findButton and positions. The table test also checks that repair never adds,
 * drops or reorders buttons and, in most cases, that a second repair finds nothing.
 */
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <fstream>
#include <map>
#include <set>

#include "CapturedLog.h"
#include "DeckBuilders.h"
#include "ManualTimers.h"
#include "TempDir.h"
#include "model/ConfigManager.h"
#include "model/FolderTree.h"
#include "model/JsonCodec.h"

namespace quindle {
namespace {

using test::buttonAt;
using test::folderAt;
using test::makeProfile;

// Gives any button a folder listing without making it a folder, for the case where a plain button
// lists others.
DeckButton listing(DeckButton button, std::vector<std::string> contents) {
    button.folderContents = std::move(contents);
    return button;
}

/// Folders F1 (top level) holding F2 holding ... Fn, each at cell 1 of its parent's grid.
std::vector<DeckButton> nestedFolders(int n) {
    std::vector<DeckButton> out;
    // For n = 3: F1 at top cell 0 listing F2, F2 at cell 1 listing F3, and F3 at cell 1 listing
    // nothing.
    for (int i = 1; i <= n; ++i) {
        std::vector<std::string> inside;
        if (i < n) {
            inside.push_back("F" + std::to_string(i + 1));
        }
        // F1 is the only top-level folder, so it takes cell 0; each deeper folder takes cell 1,
        // the first cell after its parent's Back cell.
        out.push_back(folderAt("F" + std::to_string(i), i == 1 ? 0 : 1, inside));
    }
    return out;
}

// Where a button ends up: its level, which is empty for the top level, and its cell, compared
// together so one expectation checks both.
struct Place {
    Level level;
    int position;
    bool operator==(const Place&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Place& p) {
    // Prints an empty level as "top", so a failure reads like top@3 or F@1.
    return os << (p.level ? *p.level : "top") << "@" << p.position;
}

// One row of the repair table: the buttons, where some of them must end up, how many notes repair
// must return, and whether a second repair must return none.
struct RepairCase {
    const char* name;
    std::vector<DeckButton> buttons;
    std::map<std::string, Place> expected;  // buttons the case is about
    // Exact count of notes from the first repair; zero also demands that the profile come out
    // unchanged.
    std::size_t notes;
    bool settles = true;  // a second repair finds nothing to do
};

// Worked case: in "full levels move up further", G's three cells already hold p, q and r, so s
// (sitting on G's Back cell) goes up to F. G, v and w fill F, so s goes on to the top level, where
// F, t and u leave only cell 3. In the last case e has nowhere to go and stays on d's cell, so
// every repair notes it again and the case does not settle.
TEST(FolderTreeTest, RepairKeepsEveryButtonAndFixesEachFault) {
    const std::string top;
    // Every profile has a 2 × 2 grid: four cells on the top level, three in a folder.
    const RepairCase cases[] = {
        {"consistent",
         {folderAt("F", 0, {"x"}), buttonAt("x", 1), buttonAt("y", 3)},
         {{"x", {"F", 1}}, {"y", {{}, 3}}, {"F", {{}, 0}}},
         0},
        {"two folders claim a button",
         {folderAt("F", 0, {"x"}), folderAt("G", 1, {"x"}), buttonAt("x", 1)},
         {{"x", {"F", 1}}, {"G", {{}, 1}}},
         1},
        {"unknown id", {folderAt("F", 0, {"ghost", "x"}), buttonAt("x", 1)}, {{"x", {"F", 1}}}, 1},
        {"cycle",
         {folderAt("F", 0, {"G"}), folderAt("G", 1, {"F"})},
         {{"F", {{}, 0}}, {"G", {"F", 1}}},
         1},
        {"folder inside itself",
         {folderAt("F", 0, {"F", "x"}), buttonAt("x", 2)},
         {{"F", {{}, 0}}, {"x", {"F", 2}}},
         1},
        {"not a folder but lists buttons",
         {listing(buttonAt("x", 0), {"y"}), buttonAt("y", 1)},
         {{"x", {{}, 0}}, {"y", {{}, 1}}},
         1},
        {"Back cell", {folderAt("F", 0, {"x"}), buttonAt("x", 0)}, {{"x", {"F", 1}}}, 1},
        {"off grid",
         {folderAt("F", 0, {"x"}), buttonAt("x", 4), buttonAt("y", -1)},
         {{"x", {"F", 1}}, {"y", {{}, 1}}},
         2},
        {"shared cell",
         {buttonAt("a", 2), buttonAt("b", 2), buttonAt("c", 0)},
         {{"a", {{}, 2}}, {"b", {{}, 1}}, {"c", {{}, 0}}},
         1},
        {"full level moves up one",
         {folderAt("F", 0, {"p", "q", "r", "s"}), buttonAt("p", 1), buttonAt("q", 2),
          buttonAt("r", 3), buttonAt("s", 3)},
         {{"r", {"F", 3}}, {"s", {{}, 1}}},
         1},
        {"full levels move up further",
         {folderAt("F", 0, {"G", "v", "w"}), folderAt("G", 1, {"p", "q", "r", "s"}),
          buttonAt("v", 2), buttonAt("w", 3), buttonAt("p", 1), buttonAt("q", 2), buttonAt("r", 3),
          buttonAt("s", 0), buttonAt("t", 1), buttonAt("u", 2)},
         {{"s", {{}, 3}}, {"t", {{}, 1}}, {"w", {"F", 3}}},
         1},
        {"full top level keeps the button where it is",
         {buttonAt("a", 0), buttonAt("b", 1), buttonAt("c", 2), buttonAt("d", 3), buttonAt("e", 3)},
         {{"d", {{}, 3}}, {"e", {{}, 3}}},
         1,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Profile profile = makeProfile("p", {}, c.buttons);
        profile.rows = 2;
        profile.columns = 2;
        // Copy taken before repair, used both for the unchanged check and for comparing ids.
        const Profile before = profile;
        const auto notes = repairFolders(profile);
        // On a count mismatch the first note is printed to show which fault repair saw.
        EXPECT_EQ(notes.size(), c.notes) << (notes.empty() ? "" : notes.front());
        // A case with no faults must come out equal in every member, not merely with buttons in
        // the same places.
        if (c.notes == 0) {
            EXPECT_EQ(profile, before);
        }
        // Never a lost button, nor a new one.
        ASSERT_EQ(profile.buttons.size(), before.buttons.size());
        // Ids are compared index by index, so repair may move buttons between cells and levels but
        // must keep their order in the list.
        for (std::size_t i = 0; i < before.buttons.size(); ++i) {
            EXPECT_EQ(profile.buttons[i].id, before.buttons[i].id);
        }
        for (const auto& [id, place] : c.expected) {
            const DeckButton* button = findButton(profile, id);
            ASSERT_NE(button, nullptr) << id;
            // The level comes from whichever folder lists the button now, the position from the
            // button itself.
            EXPECT_EQ((Place{levelOf(profile, id), button->position}), place) << id;
        }
        if (c.settles) {
            // A second pass over the repaired profile must find no faults; the full-top-level case
            // opts out because its doubled cell remains.
            EXPECT_TRUE(repairFolders(profile).empty());
        }
    }
}

TEST(FolderTreeTest, TooDeepFoldersMoveUpToTheDeepestAllowedLevel) {
    // The chain is two folders deeper than allowed: F1 at depth 1 down to the last folder at
    // kMaxFolderDepth + 2.
    Profile profile = makeProfile("p", {}, nestedFolders(kMaxFolderDepth + 2));
    profile.buttons.push_back(buttonAt("leaf", 2));
    profile.buttons.back().holdActionId = "h";
    // Index kMaxFolderDepth + 1 is the last folder of the chain, so the leaf is listed in the
    // deepest folder.
    profile.buttons[kMaxFolderDepth + 1].folderContents->push_back("leaf");

    const auto notes = repairFolders(profile);
    EXPECT_FALSE(notes.empty());
    for (const auto& button : profile.buttons) {
        // Only folders are held to the depth limit; the leaf's own depth is not checked.
        if (button.isFolder) {
            EXPECT_LE(levelDepth(profile, button.id), kMaxFolderDepth) << button.id;
        }
    }
    // F9 moves up beside F8 in F7, which leaves F10 at depth 9, so it follows; the leaf, not a
    // folder, stays in F10.
    EXPECT_EQ(levelOf(profile, "F9"), Level("F7"));
    EXPECT_EQ(levelOf(profile, "F10"), Level("F7"));
    EXPECT_EQ(levelOf(profile, "leaf"), Level("F10"));
    EXPECT_EQ(notes.size(), 4U);  // two too deep, two sharing F8's cell
    // The moved last folder now sits in F7, so its path runs F1 through F7 and then itself, which
    // is exactly the limit.
    EXPECT_EQ(folderPath(profile, Level("F10")).size(), static_cast<std::size_t>(kMaxFolderDepth));
    // The result is stable: nothing is left too deep or sharing a cell.
    EXPECT_TRUE(repairFolders(profile).empty());
}

TEST(FolderTreeTest, LevelHelpersFollowTheTree) {
    // F at top cell 0 lists G and x; G sits at F's cell 1 and lists y; x is at F's cell 2; y is at
    // G's cell 1; z, listed by no folder, is top-level at cell 1.
    Profile profile = makeProfile("p", {},
                                  {folderAt("F", 0, {"G", "x"}), folderAt("G", 1, {"y"}),
                                   buttonAt("x", 2), buttonAt("y", 1), buttonAt("z", 1)});
    EXPECT_EQ(levelOf(profile, "z"), Level{});
    EXPECT_EQ(levelOf(profile, "y"), Level("G"));
    std::vector<std::string> top;
    // std::as_const selects the const overload, which yields const pointers; F and z come back in
    // the order they appear in profile.buttons.
    for (const DeckButton* b : buttonsOfLevel(std::as_const(profile), Level{})) {
        top.push_back(b->id);
    }
    EXPECT_EQ(top, (std::vector<std::string>{"F", "z"}));
    EXPECT_EQ(folderPath(profile, Level("G")), (std::vector<std::string>{"F", "G"}));
    // Depth counts the folders on the path, so G inside F gives 2.
    EXPECT_EQ(levelDepth(profile, Level("G")), 2);
    // Height counts folder levels from the folder down: F holds folder G, which holds no folder,
    // so F gives 2 and G gives 1.
    EXPECT_EQ(folderHeight(profile, "F"), 2);
    EXPECT_EQ(folderHeight(profile, "G"), 1);
    // Descendants include nested ones: y comes in through G.
    EXPECT_EQ(descendantsOf(profile, "F"), (std::vector<std::string>{"G", "x", "y"}));
    EXPECT_TRUE(isWithin(profile, Level("G"), "F"));
    EXPECT_FALSE(isWithin(profile, Level("F"), "G"));
    // Free cells per level: the top level has F at 0 and z at 1, giving 2; F has its Back cell 0,
    // G at 1 and x at 2, giving 3; G has only y at 1, giving 2.
    EXPECT_EQ(firstFreeCell(profile, Level{}), 2);
    EXPECT_EQ(firstFreeCell(profile, Level("F")), 3);
    EXPECT_EQ(firstFreeCell(profile, Level("G")), 2);

    // Removing at a cell touches that level only and unlists what it removes.
    EXPECT_EQ(removeButtonsAt(profile, Level("G"), 1), 1U);
    EXPECT_EQ(findButton(profile, "y"), nullptr);
    EXPECT_NE(findButton(profile, "z"), nullptr);
    EXPECT_TRUE(findButton(profile, "G")->folderContents->empty());

    // Moving z into G lists it there and takes it off the top level.
    moveToLevel(profile, "z", Level("G"));
    EXPECT_EQ(levelOf(profile, "z"), Level("G"));
    // Moving x to the top level removes it from F's list, leaving only G.
    moveToLevel(profile, "x", Level{});
    EXPECT_EQ(*findButton(profile, "F")->folderContents, std::vector<std::string>{"G"});
}

TEST(FolderTreeTest, FoldersHoldActionsAndPausesSurviveSaveAndLoad) {
    // The button bound to shell action x lives in folder F; below, the folder gets a name, icon
    // and colour, and the button gets a hold action that chains x, a pause and x again.
    Profile profile = makeProfile("p", {test::shellAction("x", "true")},
                                  {folderAt("F", 0, {"b"}), buttonAt("b", 1, "x")});
    profile.buttons[0].name = "Media";
    profile.buttons[0].icon = "music.note";
    profile.buttons[0].color = "#FF0000";
    profile.buttons[1].holdActionId = "chain";
    // An unknown member on a button must be written back beside the known ones.
    profile.buttons[1].unknownMembers = {{"badge", "new"}};
    Action pause = test::makeAction("pause", ActionType::appleScript, "Pause");
    pause.script = "delay 0.5";
    profile.actions.push_back(pause);
    profile.actions.push_back(test::chainAction("chain", {"x", "pause", "x"}));

    const std::string text = encodeProfiles({profile});
    const auto back = decodeProfiles(text);
    ASSERT_EQ(back.size(), 1U);
    // Decoding the encoded text gives an equal profile, with the folder's looks, the hold action,
    // the chain and the unknown member all kept.
    EXPECT_EQ(back[0], profile);
    // Reads the raw JSON to show where members are stored: on the button object itself, with
    // unknown ones beside the known ones.
    const auto stored = parseJson(text).as_array()[0].at("buttons").as_array();
    EXPECT_EQ(stored[0].at("name"), "Media");
    EXPECT_EQ(stored[1].at("holdActionId"), "chain");
    EXPECT_EQ(stored[1].at("badge"), "new");

    // A button written before these members existed reads without them and writes none back.
    const auto old = buttonFromJson(parseJson(R"({"id":"o","position":3,"isFolder":false})"));
    EXPECT_FALSE(old.name || old.icon || old.color || old.holdActionId);
    // Only id, position and isFolder are written, so absent optional members add no keys.
    EXPECT_EQ(toJson(old).as_object().size(), 3U);
}

TEST(FolderTreeTest, TheStoreRepairsFoldersOnLoadWithOneLineEach) {
    test::TempDir dir;
    boost::asio::thread_pool pool{1};
    test::ManualTimers timers;
    // profiles.json is written before the store exists, so loading reads this faulty deck.
    std::filesystem::create_directories(dir.path() / "Quindle");
    Profile profile = makeProfile(
        "p", {}, {folderAt("F", 0, {"G", "ghost"}), folderAt("G", 1, {"F"}), buttonAt("x", 1)});
    std::ofstream(dir.path() / "Quindle" / "profiles.json") << encodeProfiles({profile});

    ConfigManager store(dir.path() / "Quindle", pool.get_executor(), timers,
                        std::chrono::milliseconds(100));
    // Capture starts only now, so only lines written while loading are counted.
    test::captureLog();
    const auto loaded = store.loadProfiles();
    const std::string log = test::capturedLog();
    ASSERT_EQ(loaded.size(), 1U);
    // Repair keeps all three buttons, drops the unknown id from F's list and breaks the cycle with
    // F on the top level and G inside it.
    EXPECT_EQ(loaded[0].buttons.size(), 3U);
    EXPECT_EQ(levelOf(loaded[0], "G"), Level("F"));
    EXPECT_EQ(levelOf(loaded[0], "F"), Level{});
    // The unknown id and the cycle; G sits in F, so x does not share its cell.
    std::size_t lines = 0;
    // Counts each occurrence of the profile's label, searching again one past the previous match;
    // one line per fault gives two.
    for (std::size_t at = log.find("profile 'Profile p'"); at != std::string::npos;
         at = log.find("profile 'Profile p'", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2U) << log;
}

}  // namespace
}  // namespace quindle
