#include <gtest/gtest.h>

#include "recording/AppleScriptGenerator.h"

namespace quindle {
namespace {

RecordedEvent key(std::optional<std::string> character, std::optional<int> code,
                  std::vector<std::string> modifiers = {}, double delay = 0) {
    RecordedEvent e;
    e.type = EventType::keyDown;
    e.character = std::move(character);
    e.keyCode = code;
    e.modifiers = std::move(modifiers);
    e.delay = delay;
    return e;
}

RecordedEvent click(EventType type, std::optional<double> x, std::optional<double> y,
                    double delay = 0) {
    RecordedEvent e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.delay = delay;
    return e;
}

const std::string kOpen = "tell application \"System Events\"\n";
const std::string kClose = "end tell\n";

TEST(AppleScriptGeneratorTest, WorkedExample) {
    const std::vector<RecordedEvent> events{
        key("t", 17, {"command"}, 0.8),
        key("h", 4, {}, 0.05),
        key("return", 36, {}, 3.4),
        click(EventType::leftClick, 512.6, 300.2, 0.5),
        click(EventType::rightClick, 10, 20, 0),
        key("F5", 96, {"control"}, 0.3),
        key("", 105, {}, 0.2),
    };
    EXPECT_EQ(generateAppleScript(events, "Notes"),
              "tell application \"Notes\" to activate\n"
              "delay 0.5\n"
              "\n"
              "tell application \"System Events\"\n"
              "    delay 0.8\n"
              "    keystroke \"t\" using {command down}\n"
              "    keystroke \"h\"\n"
              "    delay 2.0\n"
              "    key code 36\n"
              "    delay 0.5\n"
              "    click at {512, 300}\n"
              "    -- Right click at {10, 20}\n"
              "    delay 0.3\n"
              "    key code 96 using {control down}\n"
              "    delay 0.2\n"
              "    key code 105\n"
              "end tell\n");
}

TEST(AppleScriptGeneratorTest, NoEventsAndNoOrEmptyApplication) {
    EXPECT_EQ(generateAppleScript({}, std::nullopt), kOpen + kClose);
    EXPECT_EQ(generateAppleScript({}, ""), kOpen + kClose);
}

TEST(AppleScriptGeneratorTest, EachEventGivesItsLine) {
    struct Case {
        const char* what;
        RecordedEvent event;
        std::string lines;
    };
    const std::vector<Case> cases{
        {"shift reaches the script only as a modifier", key("a", 0, {"shift"}),
         "    keystroke \"a\" using {shift down}\n"},
        {"modifiers keep their order", key("4", 21, {"command", "shift", "option", "control"}),
         "    keystroke \"4\" using {command down, shift down, option down, control down}\n"},
        {"backslash key is doubled", key("\\", 42), "    keystroke \"\\\\\"\n"},
        {"a double quote is escaped", key("\"", 39), "    keystroke \"\\\"\"\n"},
        {"one non-ASCII character is a keystroke", key("\xC3\xA9", std::nullopt),
         "    keystroke \"\xC3\xA9\"\n"},
        {"named keys take their fixed code", key("tab", 99), "    key code 48\n"},
        {"space", key("space", 49, {"command"}), "    key code 49 using {command down}\n"},
        {"delete", key("delete", 51), "    key code 51\n"},
        {"escape", key("escape", 53), "    key code 53\n"},
        {"left", key("left", 123), "    key code 123\n"},
        {"right", key("right", 124), "    key code 124\n"},
        {"down", key("down", 125), "    key code 125\n"},
        {"up", key("up", 126, {"control"}), "    key code 126 using {control down}\n"},
        {"function key by its code", key("F12", 111), "    key code 111\n"},
        {"empty name by its code", key("", 114, {"option"}),
         "    key code 114 using {option down}\n"},
        {"no name and no code", key("", std::nullopt), ""},
        {"absent name", key(std::nullopt, 0), ""},
        {"coordinates truncate toward zero", click(EventType::leftClick, 100.9, -3.7),
         "    click at {100, -3}\n"},
        {"no negative zero", click(EventType::leftClick, -0.5, 0.4), "    click at {0, 0}\n"},
        {"click without y", click(EventType::leftClick, 5, std::nullopt), ""},
        {"right click without x", click(EventType::rightClick, std::nullopt, 5), ""},
        // Input devices know no screen: replayed where the pointer is.
        {"click without a position", click(EventType::leftClick, std::nullopt, std::nullopt),
         "    click\n"},
        {"right click without a position", click(EventType::rightClick, std::nullopt, std::nullopt),
         "    -- Right click\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(generateAppleScript({c.event}, std::nullopt), kOpen + c.lines + kClose) << c.what;
    }
}

TEST(AppleScriptGeneratorTest, PausesAreCappedRoundedAndSmallOnesDropped) {
    struct Case {
        double delay;
        std::string line;
    };
    const std::vector<Case> cases{
        {0.0, ""},
        {0.1, ""},
        {0.36, "    delay 0.4\n"},
        {1.96, "    delay 2.0\n"},
        {7.9, "    delay 2.0\n"},
        {2.0, "    delay 2.0\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(generateAppleScript({key("x", 7, {}, c.delay)}, std::nullopt),
                  kOpen + c.line + "    keystroke \"x\"\n" + kClose)
            << c.delay;
    }
    // The pause is kept even when its event gives no line.
    EXPECT_EQ(generateAppleScript({key(std::nullopt, 7, {}, 0.5)}, std::nullopt),
              kOpen + "    delay 0.5\n" + kClose);
}

TEST(AppleScriptGeneratorTest, ApplicationNameCannotBreakOutOfItsQuotes) {
    EXPECT_EQ(
        generateAppleScript({}, "Say \"hi\" \\ app"),
        "tell application \"Say \\\"hi\\\" \\\\ app\" to activate\ndelay 0.5\n\n" + kOpen + kClose);
}

}  // namespace
}  // namespace quindle
