/*
 * Checks the built-in deck that a new install receives: its profile fields, its seven actions and
 * buttons in order, the scripts, commands and state sources of the stateful buttons, and its JSON
 * round trip. One test stores a deck written by an earlier build and checks that loading neither
 * changes its actions nor rewrites the file. Button ids are random, so comparing two default decks
 * first copies the ids across.
 */
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <boost/json/parse.hpp>
#include <fstream>
#include <regex>
#include <sstream>

#include "TempDir.h"
#include "model/ConfigManager.h"
#include "model/JsonCodec.h"
#include "model/Profile.h"

namespace quindle {
namespace {

TEST(DefaultProfileTest, HasTheBuiltInDeck) {
    const Profile p = Profile::createDefault();
    EXPECT_EQ(p.id, "default");
    EXPECT_EQ(p.name, "Default");
    EXPECT_EQ(p.icon, "star.fill");
    EXPECT_EQ(p.rows, 5);
    EXPECT_EQ(p.columns, 4);

    struct Expected {
        const char* id;
        const char* name;
        const char* icon;
        const char* color;
        ActionType type;
    };
    // Listed in deck order; the button at position i points to the action at index i.
    const Expected expected[] = {
        {"chrome-gmail", "Gmail", "envelope.fill", "#EA4335", ActionType::chrome},
        {"chrome-youtube", "YouTube", "play.rectangle.fill", "#FF0000", ActionType::chrome},
        {"vscode-terminal", "Toggle Terminal", "terminal.fill", "#007ACC", ActionType::vscode},
        {"system-volume-up", "Volume Up", "speaker.wave.3.fill", "#34C759", ActionType::system},
        {"system-volume-down", "Volume Down", "speaker.wave.1.fill", "#FF9500", ActionType::system},
        {"system-mute", "Mute", "speaker.wave.2.fill", "#007AFF", ActionType::shell},
        {"system-play-pause", "Play/Pause", "playpause.fill", "#5856D6",
         ActionType::keyboardShortcut},
    };
    ASSERT_EQ(p.actions.size(), 7U);
    ASSERT_EQ(p.buttons.size(), 7U);
    // Button ids are upper-case hex in 8-4-4-4-12 groups.
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    for (std::size_t i = 0; i < 7; ++i) {
        const Action& a = p.actions[i];
        EXPECT_EQ(a.id, expected[i].id);
        EXPECT_EQ(a.name, expected[i].name);
        EXPECT_EQ(a.icon, expected[i].icon);
        EXPECT_EQ(a.color, expected[i].color);
        EXPECT_EQ(a.type, expected[i].type);
        EXPECT_FALSE(a.url || a.shortcutName || a.actions || a.customIcon);
        // Only the last action, the media key, carries a key combo.
        EXPECT_EQ(a.keyCombo.has_value(), i == 6) << a.id;

        const DeckButton& b = p.buttons[i];
        EXPECT_EQ(b.position, static_cast<int>(i));
        EXPECT_EQ(b.actionId, a.id);
        EXPECT_FALSE(b.isFolder);
        EXPECT_FALSE(b.folderContents);
        EXPECT_TRUE(std::regex_match(b.id, uuid)) << b.id;
    }
    EXPECT_EQ(p.actions[2].command, "workbench.action.terminal.toggleTerminal");
    EXPECT_EQ(p.actions[3].script,
              "set volume output volume ((output volume of (get volume settings)) + 10)");
    EXPECT_EQ(p.actions[4].script,
              "set volume output volume ((output volume of (get volume settings)) - 10)");
    // Mute toggles and shows the volume, "Muted" while muted; Play/Pause is a media key, sent
    // to the session's media player, and shows what plays. The other buttons have no state.
    EXPECT_EQ(p.actions[5].command, "pactl set-sink-mute @DEFAULT_SINK@ toggle");
    // The mute action runs a shell command rather than a script, matching its shell type.
    EXPECT_FALSE(p.actions[5].script);
    EXPECT_EQ(p.actions[5].state, boost::json::parse(R"({"source":"volume"})").as_object());
    EXPECT_EQ(
        p.actions[5].onLook,
        boost::json::parse(R"({"name":"Muted","icon":"speaker.slash.fill","color":"#FF3B30"})")
            .as_object());
    EXPECT_FALSE(p.actions[6].script);
    EXPECT_EQ(p.actions[6].keyCombo, "playpause");
    EXPECT_EQ(p.actions[6].state, boost::json::parse(R"({"source":"media"})").as_object());
    EXPECT_EQ(p.actions[6].onLook, boost::json::parse(R"({"icon":"pause.fill"})").as_object());
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_FALSE(p.actions[i].state || p.actions[i].onLook) << p.actions[i].id;
    }
}

// A deck stored by an earlier build, with the Mute and Play/Pause it had, is read as it is and
// not rewritten: the new default buttons are for new installs only.
TEST(DefaultProfileTest, AStoredDeckKeepsItsOwnMuteAndPlayPause) {
    // The stored mute is a system-type script with its own icon and color, unlike the shell
    // command in the built-in deck, and neither stored action has state or onLook.
    const std::string stored =
        R"([{"id":"default","name":"Default","icon":"star.fill","rows":5,"columns":4,)"
        R"("buttons":[{"id":"B5","position":5,"actionId":"system-mute","isFolder":false},)"
        R"({"id":"B6","position":6,"actionId":"system-play-pause","isFolder":false}],)"
        R"("actions":[{"id":"system-mute","name":"Mute","icon":"speaker.slash.fill",)"
        R"("color":"#FF3B30","type":"system","script":"set volume with output muted"},)"
        R"({"id":"system-play-pause","name":"Play/Pause","icon":"playpause.fill",)"
        R"("color":"#5856D6","type":"keyboard","keyCombo":"playpause"}]}])";
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "Quindle");
    const auto file = dir.path() / "Quindle" / "profiles.json";
    std::ofstream(file) << stored;
    // The store is scoped and the pool joined before the file is read, so any work the store
    // posted to the pool has run before the comparison.
    boost::asio::thread_pool pool{1};
    {
        ConfigManager store(dir.path() / "Quindle", pool.get_executor());
        const auto profiles = store.loadProfiles();
        ASSERT_EQ(profiles.size(), 1U);
        ASSERT_EQ(profiles[0].actions.size(), 2U);
        const Action& mute = profiles[0].actions[0];
        EXPECT_EQ(mute.type, ActionType::system);
        EXPECT_EQ(mute.script, "set volume with output muted");
        EXPECT_FALSE(mute.command || mute.state || mute.onLook);
        EXPECT_FALSE(profiles[0].actions[1].state || profiles[0].actions[1].onLook);
    }
    pool.join();
    std::stringstream after;
    after << std::ifstream(file).rdbuf();
    // Identical bytes show that loading a valid stored deck wrote nothing back.
    EXPECT_EQ(after.str(), stored);
}

TEST(DefaultProfileTest, TabSwitchingScriptsDifferOnlyInTheHost) {
    const Profile p = Profile::createDefault();
    // The two tab-switching scripts differ only in the host searched for in the tab URLs.
    const std::string& gmail = *p.actions[0].script;
    EXPECT_EQ(gmail,
              "tell application \"Google Chrome\"\n"
              "    activate\n"
              "    set windowCount to count of windows\n"
              "    repeat with i from 1 to windowCount\n"
              "        set w to window i\n"
              "        set tabCount to count of tabs of w\n"
              "        repeat with j from 1 to tabCount\n"
              "            if URL of tab j of w contains \"mail.google.com\" then\n"
              "                set active tab index of w to j\n"
              "                set index of w to 1\n"
              "                return\n"
              "            end if\n"
              "        end repeat\n"
              "    end repeat\n"
              "end tell");
    std::string youtube = *p.actions[1].script;
    // 11 is the length of the host swapped in place; after the swap, the two scripts must be
    // equal.
    youtube.replace(youtube.find("youtube.com"), 11, "mail.google.com");
    EXPECT_EQ(youtube, gmail);
}

TEST(DefaultProfileTest, TwoCallsDifferOnlyInButtonIds) {
    Profile a = Profile::createDefault();
    Profile b = Profile::createDefault();
    // Fresh ids must differ between calls; once they are copied over, nothing else may tell the
    // two decks apart.
    for (std::size_t i = 0; i < a.buttons.size(); ++i) {
        EXPECT_NE(a.buttons[i].id, b.buttons[i].id);
        b.buttons[i].id = a.buttons[i].id;
    }
    EXPECT_EQ(a, b);
}

TEST(DefaultProfileTest, RoundTripsThroughJson) {
    const Profile p = Profile::createDefault();
    // Encoding and then decoding a one-profile list must give back an equal list.
    EXPECT_EQ(decodeProfiles(encodeProfiles({p})), std::vector<Profile>{p});
}

}  // namespace
}  // namespace quindle
