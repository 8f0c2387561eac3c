/*
 * Checks that a chain pause is an action whose script is a delay in seconds built from a count of
 * tenths. It also checks that only that exact script, on an action of the right type, is
 * recognised as a pause again.
 */
#include <gtest/gtest.h>

#include "model/ChainPause.h"

namespace quindle {
namespace {

TEST(ChainPauseTest, APauseIsWrittenInTenthsWithoutTrailingZerosAndKnownAgain) {
    // Each pair traces tenths to seconds: 25 tenths gives 2.5, and 20 gives 2 with no trailing
    // zero.
    for (const auto& [tenths, script] : {std::pair{1L, "delay 0.1"},
                                         {5L, "delay 0.5"},
                                         {20L, "delay 2"},
                                         {25L, "delay 2.5"},
                                         {600L, "delay 60"}}) {
        const Action pause = makeChainPause("p", tenths);
        EXPECT_EQ(pause.script, script);
        EXPECT_TRUE(isChainPause(pause)) << script;
    }
}

TEST(ChainPauseTest, OnlyAnAppleScriptThatIsExactlyADelayIsAPause) {
    Action action = makeChainPause("p", 10);
    for (const char* script : {"delay", "delay 1 second", "delay -1", "delay 1\nbeep", " delay 1",
                               "delay 1.", "tell app \"Finder\" to delay 1"}) {
        action.script = script;
        EXPECT_FALSE(isChainPause(action)) << script;
    }
    action.script = "delay 1";
    action.type = ActionType::shell;
    EXPECT_FALSE(isChainPause(action));
}

}  // namespace
}  // namespace quindle
