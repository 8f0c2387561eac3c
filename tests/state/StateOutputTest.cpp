#include <gtest/gtest.h>

#include <string>

#include "state/StateOutput.h"

namespace quindle {
namespace {

ButtonState make(std::optional<std::string> text, std::optional<bool> on = std::nullopt,
                 std::optional<std::string> error = std::nullopt) {
    ButtonState s;
    s.text = std::move(text);
    s.on = on;
    s.error = std::move(error);
    return s;
}

TEST(StateOutputTest, RunsOfACommand) {
    const ProcessExit ok{0, 0};
    const ProcessExit fail{1, 0};
    struct Case {
        const char* output;
        ProcessExit exit;
        bool toggle;
        ButtonState expected;
    };
    ButtonState full;
    full.text = "72%";
    full.on = false;
    full.progress = 0.72;
    full.color = "#00ff00";
    full.icon = "wifi";
    const Case cases[] = {
        // Text: the first non-blank line, trimmed.
        {"\n  up since 10:02  \nsecond\n", ok, false, make("up since 10:02")},
        {"", ok, false, ButtonState{}},
        // JSON: the last line holding an object wins over text lines.
        {"warming up\n"
         R"({"text":"72%","on":false,"progress":0.72,"color":"#00ff00","icon":"wifi"})",
         ok, false, full},
        {R"({"text":5,"on":"yes"})", ok, false, make("5")},
        {"{not json", ok, false, make("{not json")},
        // A toggle: on is success unless the JSON says otherwise; a failure is just off.
        {"", ok, true, make(std::nullopt, true)},
        {"inactive\n", {3, 0}, true, make("inactive", false)},
        {R"({"on":true})", fail, true, make(std::nullopt, true)},
        // Without toggle a failure is an error, with what the command said.
        {"no such unit\n",
         {4, 0},
         false,
         make(std::nullopt, std::nullopt,
              "The state command failed with exit status 4: no such unit")},
        {"",
         {0, 9},
         false,
         make(std::nullopt, std::nullopt, "The state command was ended by signal 9")},
        // The shell could not run it: an error even for a toggle.
        {"sh: 1: nmclii: not found\n",
         {127, 0},
         true,
         make(std::nullopt, std::nullopt,
              "The state command was not found: sh: 1: nmclii: not found")},
        {"", {126, 0}, false, make(std::nullopt, std::nullopt, "The state command cannot be run")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stateFromRun(c.output, c.exit, c.toggle), c.expected) << c.output;
    }
}

TEST(StateOutputTest, LinesOfAWatchCommand) {
    EXPECT_FALSE(stateFromLine("  \r"));
    EXPECT_EQ(stateFromLine(" playing \r"), make("playing"));
    EXPECT_EQ(stateFromLine(R"({"on":true,"text":"VPN"})"), make("VPN", true));
}

}  // namespace
}  // namespace quindle
