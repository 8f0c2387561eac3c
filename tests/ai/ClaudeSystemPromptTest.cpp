#include <gtest/gtest.h>

#include <sstream>

#include "TextLines.h"
#include "ai/ClaudeSystemPrompt.h"

namespace quindle {
namespace {

using test::lines;

TEST(ClaudeSystemPromptTest, HasItsHundredTwentyLinesWithTheExactSymbols) {
    const std::string& prompt = claudeSystemPrompt();
    // lines() treats a final newline as ending the last line, so the count alone would not catch
    // one; this check does.
    ASSERT_NE(prompt.back(), '\n');
    const auto l = lines(prompt);
    ASSERT_EQ(l.size(), 120U);

    // Only the opening words, a phrase inside and the final full stop of the first line are fixed.
    EXPECT_EQ(l[0].rfind("You are an expert macOS automation generator for Quindle, ", 0), 0U);
    EXPECT_NE(l[0].find("button-deck control app"), std::string::npos);
    EXPECT_EQ(l[0].back(), '.');
    EXPECT_EQ(l[3], "RESPONSE FORMAT - Only output this JSON, nothing else:");
    EXPECT_EQ(l[5], "    \"name\": \"Short name (2-4 words)\",");
    EXPECT_EQ(l[11], "    \"shortcutName\": \"Shortcut name (if type is shortcut)\"");
    EXPECT_EQ(l[19],
              "- Dev Tools: \u2318\u2325I | Next Tab: \u2303\u21E5 | Prev Tab: \u2303\u21E7\u21E5");
    EXPECT_EQ(l[24], "- Sidebar: \u2318\u21E7L | Tab Overview: \u2318\u21E7\\");
    EXPECT_EQ(l[28],
              "- Find in Files: \u2318\u21E7F | Toggle Sidebar: \u2318B | Split Editor: \u2318\\");
    EXPECT_EQ(l[36], "- Play/Pause: Space | Next: \u2318\u2192 | Previous: \u2318\u2190");
    EXPECT_EQ(l[54], "- New Message: \u2318N | Search: \u2318F | Delete: \u2318\u232B");
    EXPECT_EQ(l[59],
              "- Mission Control: \u2303\u2191 | App Windows: \u2303\u2193 | Show Desktop: F11");
    EXPECT_EQ(l[73],
              "    click menu item \"Item\" of menu \"Menu\" of menu bar 1 of process \"App\"");
    EXPECT_EQ(l[84], "            if URL of tab j of w contains \"gmail\" then");
    EXPECT_EQ(l[91].rfind("    open location \"https://", 0), 0U);
    EXPECT_NE(l[91].find("gmail"), std::string::npos);
    EXPECT_EQ(l[99],
              "do shell script \"open x-apple.systempreferences:com.apple.preference.sound\"");
    EXPECT_EQ(l[119], "Generate practical, tested code. Only output the JSON object.");
}

}  // namespace
}  // namespace quindle
