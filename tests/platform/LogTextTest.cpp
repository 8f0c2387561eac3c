#include <gtest/gtest.h>

#include "CapturedLog.h"
#include "platform/Log.h"
#include "platform/LogText.h"

namespace quindle {
namespace {

TEST(LogTextTest, ControlCharactersAreEscapedAndEverythingElseIsKept) {
    const std::pair<std::string, std::string> table[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"two\nlines", "two\\nlines"},
        {"carriage\rreturn\ttab", "carriage\\rreturn\\ttab"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"bell\x07 and delete\x7f", "bell\\x07 and delete\\x7f"},
        // C1 controls (CSI is U+009B), encoded in UTF-8.
        {"csi\xC2\x9B"
         "2J",
         "csi\\u009b2J"},
        // Letters, including the one sharing the C1 lead byte, and invalid bytes stay.
        {"caf\xC3\xA9 \xC2\xA9 \xC2", "caf\xC3\xA9 \xC2\xA9 \xC2"},
        {"\xFF\xFE", "\xFF\xFE"},
        {"back\\slash", "back\\slash"},
    };
    for (const auto& [raw, logged] : table) {
        EXPECT_EQ(logText(raw), logged) << raw;
    }
}

TEST(LogTextTest, EveryConsoleLineIsOneLine) {
    test::captureLog();
    logLine("Handling message type: ", "ping\nQuindle started successfully!");
    logLine("one\r\npiece");
    logLines({"first", "second\nforged"});
    logVerbatim("our own\ntwo lines");
    EXPECT_EQ(test::capturedLog(),
              "Handling message type: ping\\nQuindle started successfully!\n"
              "one\\r\\npiece\n"
              "first\nsecond\\nforged\n"
              "our own\ntwo lines\n");
}

}  // namespace
}  // namespace quindle
