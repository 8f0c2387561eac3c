#include <gtest/gtest.h>

#include <regex>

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
    const Expected expected[] = {
        {"chrome-gmail", "Gmail", "envelope.fill", "#EA4335", ActionType::chrome},
        {"chrome-youtube", "YouTube", "play.rectangle.fill", "#FF0000", ActionType::chrome},
        {"vscode-terminal", "Toggle Terminal", "terminal.fill", "#007ACC", ActionType::vscode},
        {"system-volume-up", "Volume Up", "speaker.wave.3.fill", "#34C759", ActionType::system},
        {"system-volume-down", "Volume Down", "speaker.wave.1.fill", "#FF9500", ActionType::system},
        {"system-mute", "Mute", "speaker.slash.fill", "#FF3B30", ActionType::system},
        {"system-play-pause", "Play/Pause", "playpause.fill", "#5856D6",
         ActionType::keyboardShortcut},
    };
    ASSERT_EQ(p.actions.size(), 7U);
    ASSERT_EQ(p.buttons.size(), 7U);
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    for (std::size_t i = 0; i < 7; ++i) {
        const Action& a = p.actions[i];
        EXPECT_EQ(a.id, expected[i].id);
        EXPECT_EQ(a.name, expected[i].name);
        EXPECT_EQ(a.icon, expected[i].icon);
        EXPECT_EQ(a.color, expected[i].color);
        EXPECT_EQ(a.type, expected[i].type);
        EXPECT_FALSE(a.url || a.shortcutName || a.actions || a.customIcon);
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
    EXPECT_EQ(p.actions[5].script, "set volume with output muted");
    // Play/Pause is a media key, sent to the session's media player.
    EXPECT_FALSE(p.actions[6].script);
    EXPECT_EQ(p.actions[6].keyCombo, "playpause");
}

TEST(DefaultProfileTest, TabSwitchingScriptsDifferOnlyInTheHost) {
    const Profile p = Profile::createDefault();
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
    youtube.replace(youtube.find("youtube.com"), 11, "mail.google.com");
    EXPECT_EQ(youtube, gmail);
}

TEST(DefaultProfileTest, TwoCallsDifferOnlyInButtonIds) {
    Profile a = Profile::createDefault();
    Profile b = Profile::createDefault();
    for (std::size_t i = 0; i < a.buttons.size(); ++i) {
        EXPECT_NE(a.buttons[i].id, b.buttons[i].id);
        b.buttons[i].id = a.buttons[i].id;
    }
    EXPECT_EQ(a, b);
}

TEST(DefaultProfileTest, RoundTripsThroughJson) {
    const Profile p = Profile::createDefault();
    EXPECT_EQ(decodeProfiles(encodeProfiles({p})), std::vector<Profile>{p});
}

}  // namespace
}  // namespace quindle
