/*
 * Checks the JSON codec for actions, buttons, profiles and app settings: which members are
 * required and of what type, which may be absent or null, and how each record is written back.
 * Unknown members and unknown action types are kept and written after the known members in their
 * original order, so a deck from a newer build survives load, edit and save byte for byte apart
 * from the edit. A single unreadable record makes the whole document fail with JsonDecodeError.
 * Decoding settings fills in defaults for missing members.
 */
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "model/ActionError.h"
#include "model/JsonCodec.h"

namespace quindle {
namespace {

// Carries only the members every action must have, so it is the smallest readable action.
const char* kMinimalAction =
    R"({"id":"a1","name":"Say","icon":"star","color":"#112233","type":"shell"})";

TEST(ActionTypeTest, RawValuesRoundTripAndOnlyExactMatchesParse) {
    // Pairs each type with its stored word; the words differ from the enum names, as multi and
    // keyboard show.
    const std::pair<ActionType, const char*> table[] = {
        {ActionType::appleScript, "applescript"}, {ActionType::shell, "shell"},
        {ActionType::shortcut, "shortcut"},       {ActionType::chrome, "chrome"},
        {ActionType::vscode, "vscode"},           {ActionType::system, "system"},
        {ActionType::multiAction, "multi"},       {ActionType::keyboardShortcut, "keyboard"},
    };
    for (const auto& [type, raw] : table) {
        EXPECT_EQ(rawValue(type), raw);
        EXPECT_EQ(actionTypeFromRaw(raw), type) << raw;
    }
    // Matching is exact: wrong case, the enum's own name, empty text and a trailing space all
    // fail.
    for (const char* bad : {"Shell", "multiAction", "keyboardShortcut", "", "shell "}) {
        EXPECT_FALSE(actionTypeFromRaw(bad)) << bad;
    }
}

TEST(ActionErrorTest, DescriptionsAreTheUserFacingTexts) {
    // executionFailed puts its detail after a fixed prefix; the other two have fixed texts.
    EXPECT_EQ(ActionError::executionFailed("boom").description(), "Execution failed: boom");
    EXPECT_EQ(ActionError::scriptNotFound().description(), "Script not found");
    EXPECT_EQ(ActionError::commandNotFound().description(), "Command not found");
    // what() gives the same text as description().
    EXPECT_STREQ(ActionError::commandNotFound().what(), "Command not found");
}

TEST(JsonCodecTest, ActionWithoutOptionalMembersReadsAndWritesWithoutThem) {
    const Action a = actionFromJson(parseJson(kMinimalAction));
    EXPECT_EQ(a.type, ActionType::shell);
    // Every optional member of an action is absent when not stored.
    EXPECT_FALSE(a.script || a.command || a.shortcutName || a.url || a.actions || a.customIcon ||
                 a.keyCombo);
    // The written object has the required members only, in the fixed order id, name, icon, color,
    // type.
    EXPECT_EQ(boost::json::serialize(toJson(a)),
              R"({"id":"a1","name":"Say","icon":"star","color":"#112233","type":"shell"})");
}

TEST(JsonCodecTest, NullMembersAreAbsentAndUnknownMembersAreKeptInTheirOrder) {
    const Action a = actionFromJson(parseJson(
        R"({"id":"a1","name":"N","icon":"i","color":"#000000","type":"multi","script":null,)"
        R"("zeta":{"deep":[1,2]},"actions":["x","y"],"alpha":null,"keyCombo":null})"));
    // A null known member such as script reads as absent and is dropped on writing, while the
    // unknown alpha keeps its null.
    EXPECT_FALSE(a.script);
    EXPECT_FALSE(a.keyCombo);
    ASSERT_TRUE(a.actions);
    // actions came after zeta in the input but is written before it, among the known members.
    EXPECT_EQ(*a.actions, (std::vector<std::string>{"x", "y"}));
    // Unknown members, null ones too, follow the known ones in the order they came.
    EXPECT_EQ(boost::json::serialize(toJson(a)),
              R"({"id":"a1","name":"N","icon":"i","color":"#000000","type":"multi",)"
              R"("actions":["x","y"],"zeta":{"deep":[1,2]},"alpha":null})");
}

// A deck written by a newer build: members on every record that this one does not know, and
// an action of a kind it does not know whose command must not be taken for a shell command.
const char* kNewerDeck =
    R"([{"id":"p","name":"Work","icon":"i","rows":2,"columns":3,)"
    R"("buttons":[{"id":"b1","position":0,"actionId":"mute","isFolder":false,"size":"2x1"},)"
    R"({"id":"b2","position":1,"actionId":"future","isFolder":false}],)"
    R"("actions":[{"id":"mute","name":"Mute","icon":"speaker","color":"#111111","type":"shell",)"
    R"("command":"pactl set-sink-mute @DEFAULT_SINK@ toggle",)"
    R"("state":{"source":"volume"},"onLook":{"name":"Muted","icon":"speaker.slash.fill"}},)"
    R"({"id":"future","name":"Timer","icon":"timer","color":"#222222","type":"countdown",)"
    R"("seconds":90,"command":{"argv":["rm","-rf","/"]},"customIcon":7,"actions":"x"}],)"
    R"("folderId":null,"layout":{"dense":true}}])";

TEST(JsonCodecTest, ADeckFromANewerBuildSurvivesLoadEditAndSave) {
    // The newer deck has unknown members on the profile, on a button and on an action, and an
    // action of the unknown type countdown.
    auto profiles = decodeProfiles(kNewerDeck);
    ASSERT_EQ(profiles.size(), 1U);
    const Action& future = profiles[0].actions[1];
    // An unknown type maps to ActionType::unknown with its stored word kept, while name and icon
    // are still read.
    EXPECT_EQ(future.type, ActionType::unknown);
    EXPECT_EQ(future.unknownType, "countdown");
    EXPECT_EQ(future.name, "Timer");
    EXPECT_EQ(future.icon, "timer");
    // Members that mean something else to its kind are kept, not read (nor refused).
    EXPECT_FALSE(future.command || future.customIcon || future.actions);
    // Unknown button members are kept with their values.
    EXPECT_EQ(profiles[0].buttons[0].unknownMembers, (boost::json::object{{"size", "2x1"}}));
    // The live state and its look are known members, kept as stored.
    EXPECT_EQ(profiles[0].actions[0].state, (boost::json::object{{"source", "volume"}}));
    EXPECT_TRUE(profiles[0].actions[0].unknownMembers.empty());

    profiles[0].actions[0].name = "Mute all";  // an edit of another action
    std::string expected = kNewerDeck;
    // Six characters is the length of the quoted "Mute" in the expected text, which becomes the
    // quoted new name.
    expected.replace(expected.find("\"Mute\""), 6, "\"Mute all\"");
    // Byte-for-byte equality means member order, nulls such as folderId and nested unknown objects
    // all come back as read.
    EXPECT_EQ(encodeProfiles(profiles), expected);
    // Decoding the saved text again gives equal profiles.
    EXPECT_EQ(decodeProfiles(encodeProfiles(profiles)), profiles);
}

TEST(JsonCodecTest, EmptyStringIsAValue) {
    const Action a = actionFromJson(
        parseJson(R"({"id":"a","name":"","icon":"","color":"","type":"shell","command":""})"));
    // An empty command is present, unlike a missing or null one, and is written back as an empty
    // string.
    ASSERT_TRUE(a.command);
    EXPECT_EQ(*a.command, "");
    EXPECT_NE(boost::json::serialize(toJson(a)).find(R"("command":"")"), std::string::npos);
}

TEST(JsonCodecTest, UnreadableActions) {
    // Each document breaks one rule: type not a string or missing; icon not a string even for an
    // unknown type; id missing, null or a number; command, actions, state or onLook of the wrong
    // type; or a record that is not an object.
    const char* bad[] = {
        R"({"id":"a","name":"n","icon":"i","color":"#000000","type":7})",
        R"({"id":"a","name":"n","icon":"i","color":"#000000"})",
        R"({"id":"a","name":"n","icon":7,"color":"#000000","type":"future"})",
        R"({"name":"n","icon":"i","color":"#000000","type":"shell"})",
        R"({"id":null,"name":"n","icon":"i","color":"#000000","type":"shell"})",
        R"({"id":"a","name":"n","icon":"i","color":"#000000","type":"shell","command":7})",
        R"({"id":"a","name":"n","icon":"i","color":"#000000","type":"multi","actions":"x"})",
        R"({"id":"a","name":"n","icon":"i","color":"#000000","type":"multi","actions":[1]})",
        R"({"id":"a","name":"n","icon":"i","color":"#000000","type":"shell","state":"volume"})",
        R"({"id":"a","name":"n","icon":"i","color":"#000000","type":"shell","onLook":[]})",
        R"({"id":1,"name":"n","icon":"i","color":"#000000","type":"shell"})",
        R"(["not","an","object"])",
    };
    for (const char* doc : bad) {
        EXPECT_THROW(actionFromJson(parseJson(doc)), JsonDecodeError) << doc;
    }
}

TEST(JsonCodecTest, Buttons) {
    const DeckButton unbound =
        buttonFromJson(parseJson(R"({"id":"b","position":3,"isFolder":false})"));
    // A button with no actionId is unbound and writes back with only its three members.
    EXPECT_FALSE(unbound.actionId);
    EXPECT_EQ(unbound.position, 3);
    EXPECT_EQ(boost::json::serialize(toJson(unbound)),
              R"({"id":"b","position":3,"isFolder":false})");

    // A whole number stored as a float is read as an int.
    EXPECT_EQ(buttonFromJson(parseJson(R"({"id":"b","position":4.0,"isFolder":true})")).position,
              4);

    // Refused: a string position, a fractional one, a non-boolean isFolder, a missing isFolder, a
    // position too large for an int, and a folder list holding a non-string.
    const char* bad[] = {
        R"({"id":"b","position":"3","isFolder":false})",
        R"({"id":"b","position":3.5,"isFolder":false})",
        R"({"id":"b","position":3,"isFolder":0})",
        R"({"id":"b","position":3})",
        R"({"id":"b","position":99999999999,"isFolder":false})",
        R"({"id":"b","position":3,"isFolder":false,"folderContents":[true]})",
    };
    for (const char* doc : bad) {
        EXPECT_THROW(buttonFromJson(parseJson(doc)), JsonDecodeError) << doc;
    }
}

TEST(JsonCodecTest, ProfileWithNothingWritesEmptyArrays) {
    // A default Profile with only its scalar members set writes its empty buttons and actions as
    // [] rather than leaving them out.
    Profile p;
    p.id = "p";
    p.name = "Work";
    p.icon = "star";
    p.rows = 2;
    p.columns = 3;
    EXPECT_EQ(
        boost::json::serialize(toJson(p)),
        R"({"id":"p","name":"Work","icon":"star","rows":2,"columns":3,"buttons":[],"actions":[]})");
}

TEST(JsonCodecTest, OneBadActionMakesTheWholeDocumentUnreadable) {
    // A one-profile document holding the minimal action, which decodes.
    const std::string good =
        std::string(R"([{"id":"p","name":"n","icon":"i","rows":1,"columns":1,)") +
        R"("buttons":[],"actions":[)" + kMinimalAction + "]}]";
    EXPECT_EQ(decodeProfiles(good).size(), 1U);
    std::string bad = good;
    // Replaces the quoted type word, seven characters, with the number 7, which makes that one
    // action unreadable.
    bad.replace(bad.find("\"shell\""), 7, "7");
    EXPECT_THROW(decodeProfiles(bad), JsonDecodeError);
    // A profile without its actions array fails too.
    EXPECT_THROW(
        decodeProfiles(R"([{"id":"p","name":"n","icon":"i","rows":1,"columns":1,"buttons":[]}])"),
        JsonDecodeError);
    // The top level must be an array; an object, truncated text, trailing text, or a string
    // holding a byte that never occurs in UTF-8 all fail.
    EXPECT_THROW(decodeProfiles("{}"), JsonDecodeError);
    EXPECT_THROW(decodeProfiles("[1,"), JsonDecodeError);
    EXPECT_THROW(decodeProfiles("[] trailing"), JsonDecodeError);
    EXPECT_THROW(decodeProfiles("[\"\xff\"]"), JsonDecodeError);
    // An empty array is a valid document with no profiles.
    EXPECT_TRUE(decodeProfiles("[]").empty());
}

TEST(JsonCodecTest, ReadersAcceptEveryStandardEscape) {
    const Action a = actionFromJson(parseJson(
        R"({"id":"a","name":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","icon":"i","color":"#000000","type":"shell"})"));
    EXPECT_EQ(a.name, "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
    // Writing and reading back gives the same action, whatever escapes the writer chooses.
    EXPECT_EQ(actionFromJson(parseJson(boost::json::serialize(toJson(a)))), a);
}

TEST(JsonCodecTest, SettingsKeepMembersThisBuildDoesNotKnow) {
    const char* newer =
        R"({"serverPort":9000,"liveStates":{"max":64},"launchAtLogin":true,"theme":"dark"})";
    // liveStates and theme are unknown; launchAtLogin is known and read.
    AppSettings s = decodeSettings(newer);
    EXPECT_EQ(s.serverPort, 9000);
    EXPECT_EQ(s.unknownMembers,
              (boost::json::object{{"liveStates", {{"max", 64}}}, {"theme", "dark"}}));
    s.serverPort = 9100;
    // Clearing the backend defaults keeps them out of the expected text.
    s.supabaseUrl.reset();
    s.supabaseAnonKey.reset();
    // Known members come first in a fixed order with defaults filled in, then the unknown ones in
    // input order, so liveStates moves after autoSyncEnabled.
    EXPECT_EQ(encodeSettings(s),
              R"({"serverPort":9100,"launchAtLogin":true,"showNotifications":true,)"
              R"("requirePairing":true,"cloudEnabled":false,"autoSyncEnabled":true,)"
              R"("liveStates":{"max":64},"theme":"dark"})");
}

TEST(JsonCodecTest, SettingsDocuments) {
    // An empty object yields every default.
    const AppSettings empty = decodeSettings("{}");
    EXPECT_EQ(empty.serverPort, 8765);
    EXPECT_TRUE(empty.showNotifications);
    EXPECT_TRUE(empty.autoSyncEnabled);
    EXPECT_FALSE(empty.cloudEnabled);
    EXPECT_FALSE(empty.launchAtLogin);
    EXPECT_TRUE(empty.requirePairing);  // pairing is required unless switched off
    EXPECT_FALSE(decodeSettings(R"({"requirePairing":false})").requirePairing);
    EXPECT_FALSE(empty.recordFromInputDevices);  // reading /dev/input is opt-in
    EXPECT_TRUE(decodeSettings(R"({"recordFromInputDevices":true})").recordFromInputDevices);
    // Both protocols unless https is asked for by its exact word.
    EXPECT_FALSE(empty.lanHttpsRequired);
    EXPECT_TRUE(decodeSettings(R"({"lanHttps":"require"})").lanHttpsRequired);
    EXPECT_FALSE(decodeSettings(R"({"lanHttps":"offer"})").lanHttpsRequired);
    EXPECT_FALSE(decodeSettings(R"({"lanHttps":"Require!"})").lanHttpsRequired);
    // The store fills these in (and writes them back); the codec reports them missing.
    EXPECT_FALSE(empty.supabaseUrl);
    EXPECT_FALSE(empty.supabaseAnonKey);

    // A null serverPort falls back to the default, like an absent one, and an unknown member
    // leaves known ones alone.
    EXPECT_EQ(decodeSettings(R"({"serverPort":null})").serverPort, 8765);
    EXPECT_EQ(decodeSettings(R"({"serverPort":9000,"unknown":1})").serverPort, 9000);
    // A wrong type for any known member, or a top level that is not an object, fails.
    for (const char* bad :
         {R"({"serverPort":"8765"})", R"({"cloudEnabled":"yes"})", R"({"claudeApiKey":12})",
          R"({"requirePairing":"no"})", R"({"recordFromInputDevices":1})", "[]", "null"}) {
        EXPECT_THROW(decodeSettings(bad), JsonDecodeError) << bad;
    }
}

TEST(JsonCodecTest, SettingsWriteBooleansAndPortAlwaysAndOptionalsOnlyWhenSet) {
    AppSettings s;
    s.supabaseUrl.reset();
    s.supabaseAnonKey.reset();
    // The port and five booleans are always written; recordFromInputDevices and lanHttps, both
    // off, and the unset optional strings are left out.
    EXPECT_EQ(encodeSettings(s),
              R"({"serverPort":8765,"launchAtLogin":false,"showNotifications":true,)"
              R"("requirePairing":true,"cloudEnabled":false,"autoSyncEnabled":true})");

    // Setting every optional member and every non-default flag checks that each one survives the
    // round trip.
    AppSettings full;
    full.claudeApiKey = "k";
    full.desktopId = "d";
    full.pairingCode = "p";
    full.cloudUserId = "u";
    full.cloudAccessToken = "at";
    full.cloudRefreshToken = "rt";
    full.cloudUserEmail = "e@x";
    full.serverPort = 1234;
    full.requirePairing = false;
    full.recordFromInputDevices = true;
    full.lanHttpsRequired = true;
    EXPECT_EQ(decodeSettings(encodeSettings(full)), full);
}

TEST(JsonCodecTest, FreshSettingsCarryBackendDefaultsOfTheRightForm) {
    const AppSettings s;
    // A default AppSettings already carries the backend URL and key; only their form is checked.
    ASSERT_TRUE(s.supabaseUrl && s.supabaseAnonKey);
    EXPECT_EQ(s.supabaseUrl->rfind("https://", 0), 0U);
    // The key is checked only for its length and for having exactly two dots.
    EXPECT_EQ(s.supabaseAnonKey->size(), 208U);
    EXPECT_EQ(std::count(s.supabaseAnonKey->begin(), s.supabaseAnonKey->end(), '.'), 2);
}

}  // namespace
}  // namespace quindle
