#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "cloud/CloudDeckMerge.h"
#include "model/JsonCodec.h"

namespace quindle {
namespace {

CloudDeck deckOf(std::vector<CloudProfile> p, std::vector<CloudButton> b,
                 std::vector<CloudAction> a) {
    return CloudDeck{std::move(p), std::move(b), std::move(a)};
}

const Action* actionIn(const Profile& p, const std::string& id) {
    for (const auto& a : p.actions) {
        if (a.id == id) {
            return &a;
        }
    }
    return nullptr;
}

std::vector<std::string> ids(const auto& records) {
    std::vector<std::string> out;
    for (const auto& r : records) {
        out.push_back(r.id);
    }
    return out;
}

TEST(CloudDeckMergeTest, GridSizesFromTheCloudAreClampedToOneToTwelve) {
    const auto deck = deckOf(
        {{"P1", "Huge", std::nullopt, 100000, 0}, {"P2", "Fine", std::nullopt, 12, 1}}, {}, {});
    test::captureLog();
    const auto profiles = rebuildProfiles(deck);
    EXPECT_EQ(test::capturedLog(),
              "Profile 'Huge' from the cloud: rows 100000 is outside 1-12, using 12\n"
              "Profile 'Huge' from the cloud: columns 0 is outside 1-12, using 1\n");
    ASSERT_EQ(profiles.size(), 2U);
    EXPECT_EQ(profiles[0].rows, 12);
    EXPECT_EQ(profiles[0].columns, 1);
    EXPECT_EQ(profiles[1].rows, 12);
    EXPECT_EQ(profiles[1].columns, 1);
}

TEST(CloudDeckMergeTest, RebuildAppliesTheDefaultsAndTheJoin) {
    const auto deck = deckOf(
        {{"P1", "One", std::nullopt, std::nullopt, std::nullopt}, {"P2", "Two", "house", 2, 5}},
        {{"B1", "P1", 0, "A1"},
         {"B2", "P1", 1, "GONE"},
         {"B3", "P2", 0, "A1"},
         {"B4", "P2", 1, std::nullopt},
         {"B9", "NOPE", 0, "A2"}},
        {{"A2", "Unnamed", "x", "#111111", "shell", "ls", std::nullopt},
         {"A1", "Shared", std::nullopt, std::nullopt, "teleport", "echo", "say"}});
    const auto profiles = rebuildProfiles(deck);
    ASSERT_EQ(ids(profiles), (std::vector<std::string>{"P1", "P2"}));

    const Profile& one = profiles[0];
    EXPECT_EQ(one.icon, "star.fill");
    EXPECT_EQ(one.rows, 3);
    EXPECT_EQ(one.columns, 4);
    ASSERT_EQ(one.buttons.size(), 2U);
    EXPECT_EQ(one.buttons[0], (DeckButton{"B1", 0, std::string("A1"), false, std::nullopt, {}}));
    // A button naming an action that did not come down keeps the id.
    EXPECT_EQ(one.buttons[1].actionId, "GONE");
    ASSERT_EQ(ids(one.actions), (std::vector<std::string>{"A1"}));
    Action expected;
    expected.id = "A1";
    expected.name = "Shared";
    expected.icon = "star.fill";
    expected.color = "#007AFF";
    // A kind this build does not know stays one: its command is kept, never run as a shell's.
    expected.type = ActionType::unknown;
    expected.unknownType = "teleport";
    expected.unknownMembers = {{"command", "echo"}, {"script", "say"}};
    EXPECT_EQ(one.actions[0], expected);

    const Profile& two = profiles[1];
    EXPECT_EQ(two.icon, "house");
    EXPECT_EQ(two.rows, 2);
    EXPECT_EQ(two.columns, 5);
    EXPECT_EQ(ids(two.buttons), (std::vector<std::string>{"B3", "B4"}));
    // Each profile gets its own copy of an action both name; A2 is named by no reachable button.
    EXPECT_EQ(ids(two.actions), (std::vector<std::string>{"A1"}));
}

Profile localDeckProfile() {
    Profile p;
    p.id = "P1";
    p.name = "Local name";
    p.icon = "bolt";
    p.rows = 6;
    p.columns = 7;
    Action keys;
    keys.id = "K";
    keys.name = "Copy";
    keys.icon = "doc";
    keys.color = "#222222";
    keys.type = ActionType::keyboardShortcut;
    keys.keyCombo = "cmd+c";
    keys.customIcon = "data:image/png;base64,QUJD";
    Action chain;
    chain.id = "C";
    chain.name = "Chain";
    chain.icon = "link";
    chain.color = "#333333";
    chain.type = ActionType::multiAction;
    chain.actions = std::vector<std::string>{"K", "H"};
    Action hidden;  // named only by the chain, never by a button
    hidden.id = "H";
    hidden.name = "Hidden";
    hidden.icon = "eye";
    hidden.color = "#444444";
    hidden.type = ActionType::chrome;
    hidden.url = "https://example.com";
    Action unsent;  // added locally, not uploaded yet
    unsent.id = "N";
    unsent.name = "New";
    unsent.icon = "plus";
    unsent.color = "#555555";
    unsent.type = ActionType::shortcut;
    unsent.shortcutName = "Morning";
    p.actions = {keys, chain, hidden, unsent};
    p.buttons = {{"BK", 0, std::string("K"), false, std::nullopt, {}},
                 {"BC", 1, std::string("C"), false, std::vector<std::string>{"K"}, {}},
                 {"BN", 2, std::string("N"), false, std::nullopt, {}}};
    return p;
}

TEST(CloudDeckMergeTest, KeepsWhatTheCloudDoesNotCarry) {
    Profile localOnly;
    localOnly.id = "L";
    localOnly.name = "Only here";
    const std::vector<Profile> local{localOnly, localDeckProfile()};
    const auto deck =
        deckOf({{"P1", "Cloud name", std::nullopt, 4, std::nullopt}},
               {{"BK", "P1", 5, "K"}, {"BC", "P1", 1, "C"}, {"BX", "P1", 3, "K"}},
               {{"C", "Chain (cloud)", "cloud", "#999999", "multi", std::nullopt, std::nullopt},
                {"K", "Copy (cloud)", std::nullopt, std::nullopt, "keyboard", std::nullopt,
                 std::nullopt}});
    const auto merged = mergeCloudDeck(local, deck);

    ASSERT_EQ(ids(merged), (std::vector<std::string>{"L", "P1"}));
    EXPECT_EQ(merged[0], localOnly);
    const Profile& p = merged[1];
    EXPECT_EQ(p.name, "Cloud name");
    EXPECT_EQ(p.icon, "bolt");  // a column the row lacks keeps the local value
    EXPECT_EQ(p.rows, 4);
    EXPECT_EQ(p.columns, 7);

    // Local order, the unsent button kept, the new cloud button appended.
    ASSERT_EQ(ids(p.buttons), (std::vector<std::string>{"BK", "BC", "BN", "BX"}));
    EXPECT_EQ(p.buttons[0].position, 5);
    EXPECT_FALSE(p.buttons[1].isFolder);
    EXPECT_EQ(p.buttons[1].folderContents, std::vector<std::string>{"K"});
    EXPECT_EQ(p.buttons[3], (DeckButton{"BX", 3, std::string("K"), false, std::nullopt, {}}));

    ASSERT_EQ(ids(p.actions), (std::vector<std::string>{"K", "C", "H", "N"}));
    const Action& keys = *actionIn(p, "K");
    EXPECT_EQ(keys.name, "Copy (cloud)");
    EXPECT_EQ(keys.keyCombo, "cmd+c");
    EXPECT_EQ(keys.customIcon, "data:image/png;base64,QUJD");
    EXPECT_EQ(keys.icon, "doc");
    EXPECT_EQ(keys.color, "#222222");
    const Action& chain = *actionIn(p, "C");
    EXPECT_EQ(chain.name, "Chain (cloud)");
    EXPECT_EQ(chain.icon, "cloud");
    EXPECT_EQ(chain.actions, (std::vector<std::string>{"K", "H"}));
    EXPECT_EQ(*actionIn(p, "H"), localDeckProfile().actions[2]);
    EXPECT_EQ(*actionIn(p, "N"), localDeckProfile().actions[3]);
}

TEST(CloudDeckMergeTest, CloudValuesReplaceCarriedFields) {
    const std::vector<Profile> local{localDeckProfile()};
    const auto deck =
        deckOf({{"P1", "N", "i", 1, 2}}, {{"BK", "P1", 9, std::nullopt}, {"BC", "P1", 1, "K"}},
               {{"K", "Renamed", "k", "#000000", "shell", "ls -l", std::nullopt}});
    const auto merged = mergeCloudDeck(local, deck);
    const Profile& p = merged[0];
    EXPECT_EQ(p.buttons[0].actionId, std::nullopt);  // a row without action_id names none
    EXPECT_EQ(p.buttons[1].actionId, "K");
    const Action& k = *actionIn(p, "K");
    EXPECT_EQ(k.type, ActionType::shell);
    EXPECT_EQ(k.command, "ls -l");
    EXPECT_EQ(k.icon, "k");
    EXPECT_EQ(k.color, "#000000");
    EXPECT_EQ(k.keyCombo, "cmd+c");

    // A row of a kind this build does not know makes the local action one of that kind; the
    // local members wait, as stored JSON, for a build that knows the kind.
    const auto unknownType =
        deckOf({{"P1", "N", "i", 1, 2}}, {{"BK", "P1", 0, "K"}},
               {{"K", "Copy", "k", "#000000", "hologram", "rm -rf ~", std::nullopt}});
    const auto mergedUnknown = mergeCloudDeck(local, unknownType);
    const Action& hologram = *actionIn(mergedUnknown[0], "K");
    EXPECT_EQ(hologram.type, ActionType::unknown);
    EXPECT_EQ(hologram.unknownType, "hologram");
    EXPECT_FALSE(hologram.command || hologram.keyCombo);
    EXPECT_EQ(hologram.unknownMembers,
              (boost::json::object{{"customIcon", "data:image/png;base64,QUJD"},
                                   {"keyCombo", "cmd+c"},
                                   {"command", "rm -rf ~"}}));
}

TEST(CloudDeckMergeTest, AnActionNewToAProfileTakesLocalFieldsFromAnotherCopy) {
    Profile other = localDeckProfile();
    other.id = "P2";
    Profile target;
    target.id = "P1";
    target.name = "Target";
    const auto deck =
        deckOf({{"P1", "Target", std::nullopt, std::nullopt, std::nullopt}}, {{"B", "P1", 0, "K"}},
               {{"K", "Copy", std::nullopt, std::nullopt, "keyboard", std::nullopt, std::nullopt}});
    const auto merged = mergeCloudDeck({other, target}, deck);
    const Action& k = *actionIn(merged[1], "K");
    EXPECT_EQ(k.keyCombo, "cmd+c");
    EXPECT_EQ(k.customIcon, "data:image/png;base64,QUJD");
    EXPECT_EQ(merged[0], other);
}

TEST(CloudDeckMergeTest, MembersThisBuildDoesNotKnowStayLocalThroughADownload) {
    // A deck a newer build wrote: members unknown here on every record, and a kind unknown here.
    const std::vector<Profile> local = decodeProfiles(
        R"([{"id":"P1","name":"Work","icon":"i","rows":2,"columns":2,)"
        R"("buttons":[{"id":"B1","position":0,"actionId":"M","isFolder":false,"size":"wide"},)"
        R"({"id":"B2","position":1,"actionId":"F","isFolder":false}],)"
        R"("actions":[{"id":"M","name":"Mute","icon":"i","color":"#000000","type":"shell",)"
        R"("command":"pactl","state":{"source":"volume"}},)"
        R"({"id":"F","name":"Timer","icon":"i","color":"#000000","type":"countdown",)"
        R"("command":"date","seconds":90}],"layout":"dense"}])");
    const auto deck = deckOf(
        {{"P1", "Work (cloud)", std::nullopt, std::nullopt, std::nullopt}},
        {{"B1", "P1", 2, "M"}, {"B2", "P1", 3, "F"}},
        {{"M", "Mute (cloud)", std::nullopt, std::nullopt, "shell", "pactl -x", std::nullopt},
         {"F", "Timer (cloud)", std::nullopt, std::nullopt, "countdown", "date -u", std::nullopt}});
    const auto merged = mergeCloudDeck(local, deck);
    ASSERT_EQ(merged.size(), 1U);
    const Profile& p = merged[0];
    EXPECT_EQ(p.name, "Work (cloud)");
    EXPECT_EQ(p.unknownMembers, local[0].unknownMembers);
    EXPECT_EQ(p.buttons[0].position, 2);
    EXPECT_EQ(p.buttons[0].unknownMembers, local[0].buttons[0].unknownMembers);
    const Action& mute = *actionIn(p, "M");
    EXPECT_EQ(mute.command, "pactl -x");
    EXPECT_EQ(mute.unknownMembers, local[0].actions[0].unknownMembers);
    EXPECT_EQ(mute.state, local[0].actions[0].state);
    const Action& timer = *actionIn(p, "F");
    EXPECT_EQ(timer.name, "Timer (cloud)");
    EXPECT_EQ(timer.type, ActionType::unknown);
    EXPECT_EQ(timer.unknownMembers, (boost::json::object{{"command", "date -u"}, {"seconds", 90}}));

    // Saved and read back, everything is still there.
    EXPECT_EQ(decodeProfiles(encodeProfiles(merged)), merged);

    // Uploads carry the columns only; the unknown kind goes up as it came down.
    EXPECT_FALSE(profileRow(p, "U").contains("layout"));
    EXPECT_FALSE(buttonRow(p.buttons[0], "P1").contains("size"));
    EXPECT_FALSE(actionRow(mute, "U").contains("state"));
    const auto timerRow = actionRow(timer, "U");
    EXPECT_EQ(timerRow.at("action_type"), "countdown");
    EXPECT_EQ(timerRow.at("command"), "date -u");
    EXPECT_FALSE(timerRow.contains("seconds"));

    // A build that learned the kind: the row's kind wins and the kept members are read as
    // that kind's (a member it cannot read as one leaves only the shown ones).
    const auto known = mergeCloudDeck(
        local,
        deckOf({{"P1", "Work", std::nullopt, std::nullopt, std::nullopt}}, {{"B2", "P1", 1, "F"}},
               {{"F", "Timer", std::nullopt, std::nullopt, "shell", "date", std::nullopt}}));
    const Action& shell = *actionIn(known[0], "F");
    EXPECT_EQ(shell.type, ActionType::shell);
    EXPECT_EQ(shell.command, "date");
    EXPECT_EQ(shell.unknownType, "");
    EXPECT_EQ(shell.unknownMembers, (boost::json::object{{"seconds", 90}}));
}

TEST(CloudDeckMergeTest, NoRowsLeaveTheDeckAsItIs) {
    const std::vector<Profile> local{localDeckProfile()};
    EXPECT_EQ(mergeCloudDeck(local, CloudDeck{}), local);
    // Orphan rows (no profile row reaches them) change nothing either.
    EXPECT_EQ(mergeCloudDeck(local, deckOf({}, {{"BK", "P1", 9, "K"}}, {})), local);
    EXPECT_TRUE(rebuildProfiles(CloudDeck{}).empty());
}

}  // namespace
}  // namespace quindle
