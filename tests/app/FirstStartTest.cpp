#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "TempDir.h"
#include "model/JsonCodec.h"
#include "platform/AtomicFile.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;

std::vector<Profile> runOnceAndReadDeck(const test::TempDir& home) {
    test::ChildProcess quindle(QUINDLE_BINARY, {"--headless"},
                               {"XDG_CONFIG_HOME=" + (home / "config").string(),
                                "XDG_STATE_HOME=" + (home / "state").string(),
                                "XDG_DATA_HOME=" + (home / "data").string()});
    EXPECT_TRUE(quindle.waitForOutput("Profiles: 1", 10s)) << quindle.output();
    quindle.signal(SIGTERM);
    EXPECT_EQ(quindle.wait(), 0) << quindle.output();
    std::string bytes;
    EXPECT_FALSE(readWholeFile(home / "config/Quindle/profiles.json", bytes));
    return decodeProfiles(bytes);
}

TEST(FirstStartTest, WritesTheDefaultDeckOnceAndReadsItBackUnchanged) {
    test::TempDir home;
    const auto first = runOnceAndReadDeck(home);
    ASSERT_EQ(first.size(), 1U);
    ASSERT_EQ(first[0].buttons.size(), 7U);
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(first[0].buttons[i].position, static_cast<int>(i));
        EXPECT_EQ(first[0].buttons[i].actionId, first[0].actions[i].id);
    }
    EXPECT_FALSE(std::filesystem::exists(home / "config/Quindle/settings.json"));

    EXPECT_EQ(runOnceAndReadDeck(home), first);
}

TEST(FirstStartTest, HelpAndVersion) {
    test::ChildProcess version(QUINDLE_BINARY, {"--version"}, {});
    EXPECT_EQ(version.wait(), 0);
    EXPECT_EQ(version.output().rfind("quindle ", 0), 0U) << version.output();

    test::ChildProcess help(QUINDLE_BINARY, {"--help"}, {});
    EXPECT_EQ(help.wait(), 0);
    EXPECT_NE(help.output().find("--headless"), std::string::npos);

    test::ChildProcess bad(QUINDLE_BINARY, {"--nope"}, {});
    EXPECT_EQ(bad.wait(), 2);
    EXPECT_NE(bad.output().find("unknown option '--nope'"), std::string::npos);
}

}  // namespace
}  // namespace quindle
