#include <gtest/gtest.h>

#include "app/SimpleUpdateDriver.h"
#include "app/UpdateFeed.h"

namespace quindle {
namespace {

TEST(UpdateFeedTest, ComparesVersionsNumerically) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    for (const Case& c :
         {Case{"1.10.0", "1.9", 1}, Case{"0.1.0", "0.1", 0}, Case{"0.1.0", "0.2.0", -1},
          Case{"2", "10", -1}, Case{"1.0rc1", "1.0", -1}, Case{"01.2", "1.2", 0}}) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    }
}

TEST(UpdateFeedTest, ReadsAValidFeedAndRejectsBadOnes) {
    const std::string sha(64, 'A');
    const auto item = parseUpdateFeed(
        R"({"version":"1.2.0","url":"https://example.org/q","sha256":")" + sha + "\"}");
    EXPECT_EQ(item.version, "1.2.0");
    EXPECT_EQ(item.sha256, std::string(64, 'a'));
    for (const std::string& bad :
         {std::string("[]"), std::string(R"({"version":"1","url":"https://x/q"})"),
          std::string(R"({"version":"1","url":"https://x/q","sha256":"abc"})"),
          R"({"version":"1","url":"http://example.org/q","sha256":")" + sha + "\"}"}) {
        EXPECT_THROW(parseUpdateFeed(bad), UpdateError) << bad;
    }
}

TEST(UpdateFeedTest, DriverAlertsAndReplies) {
    std::vector<UpdateAlert> shown;
    int button = 0;
    SimpleUpdateDriver driver("", [&](const UpdateAlert& alert, std::function<void(int)> chosen) {
        shown.push_back(alert);
        chosen(button);
    });
    std::optional<UpdateChoice> reply;
    driver.showUpdateFound({"2.0.0", "https://x/q", std::string(64, 'a')},
                           [&](UpdateChoice c) { reply = c; });
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].informativeText,
              "Quindle 2.0.0 is available. You have unknown. Would you like to download and "
              "install it?");
    EXPECT_EQ(reply, UpdateChoice::install);
    button = 1;
    driver.showUpdateFound({"2.0.0", "https://x/q", ""}, [&](UpdateChoice c) { reply = c; });
    EXPECT_EQ(reply, UpdateChoice::dismiss);
    bool acknowledged = false;
    driver.showUpdaterError("boom", [&] { acknowledged = true; });
    EXPECT_TRUE(acknowledged);
    EXPECT_EQ(shown.back().messageText, "Update Error");
    EXPECT_EQ(shown.back().informativeText, "boom");
}

}  // namespace
}  // namespace quindle
