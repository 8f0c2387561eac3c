#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "ManualClock.h"
#include "RemoteTestSupport.h"
#include "remote/PairedDevices.h"
#include "remote/PairingCodes.h"
#include "platform/Sha256.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;

TEST(PairingCodesTest, ACodeHasSixDigitsAndWorksOnce) {
    test::ManualClock clock;
    PairingCodes codes(clock, systemSecureRandom());
    const auto code = codes.issue();
    EXPECT_TRUE(std::regex_match(code.digits, std::regex("[0-9]{6}"))) << code.digits;
    EXPECT_EQ(code.expiry, clock.now() + PairingCodes::kLifetime);
    EXPECT_EQ(codes.redeem(code.digits), PairingCodes::Outcome::accepted);
    EXPECT_EQ(codes.redeem(code.digits), PairingCodes::Outcome::wrong);
}

TEST(PairingCodesTest, ExpiresAfterFiveMinutes) {
    test::ManualClock clock;
    PairingCodes codes(clock, systemSecureRandom());
    const auto early = codes.issue();
    const auto late = codes.issue();
    clock.advance(PairingCodes::kLifetime - 1s);
    EXPECT_EQ(codes.redeem(early.digits), PairingCodes::Outcome::accepted);
    clock.advance(1s);  // exactly at the expiry: no longer valid
    EXPECT_EQ(codes.redeem(late.digits), PairingCodes::Outcome::expired);
}

TEST(PairingCodesTest, FiveWrongTriesLockUntilANewCodeIsShown) {
    test::ManualClock clock;
    PairingCodes codes(clock, systemSecureRandom());
    int lockouts = 0;
    codes.setLockoutListener([&] { ++lockouts; });
    const auto code = codes.issue();
    const std::string wrong = code.digits == "000000" ? "000001" : "000000";
    for (int i = 1; i < PairingCodes::kMaxWrongTries; ++i) {
        EXPECT_EQ(codes.redeem(wrong), PairingCodes::Outcome::wrong) << i;
    }
    EXPECT_EQ(codes.redeem(wrong), PairingCodes::Outcome::lockedOut);
    EXPECT_EQ(lockouts, 1);
    // Locked: even the right code is refused now, and it stays withdrawn afterwards.
    EXPECT_EQ(codes.redeem(code.digits), PairingCodes::Outcome::lockedOut);
    const auto fresh = codes.issue();
    EXPECT_EQ(codes.redeem(code.digits), PairingCodes::Outcome::wrong);
    EXPECT_EQ(codes.redeem(fresh.digits), PairingCodes::Outcome::accepted);
    EXPECT_EQ(lockouts, 1);
}

TEST(PairingCodesTest, CodesAreSpreadOverTheWholeRange) {
    PairingCodes codes(SystemClock::instance(), systemSecureRandom());
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        seen.insert(codes.issue().digits);
    }
    EXPECT_GT(seen.size(), 45U);  // a stuck or tiny generator repeats itself
}

class PairedDevicesTest : public ::testing::Test {
  protected:
    std::filesystem::path file() const { return dir / "config/devices.json"; }
    test::TempDir dir;
    test::ManualClock clock;
};

TEST_F(PairedDevicesTest, StoresOnlyAHashOfTheSecretInAPrivateFile) {
    PairedDevices devices(file(), clock, systemSecureRandom());
    const auto issued = devices.pair("Chrome on Android", "192.168.1.20");
    EXPECT_EQ(issued.secret.size(), 43U);  // 256 bits in base64url
    EXPECT_TRUE(std::regex_match(issued.secret, std::regex("[A-Za-z0-9_-]{43}")));
    const std::string stored = test::readFile(file());
    EXPECT_EQ(stored.find(issued.secret), std::string::npos);
    EXPECT_NE(stored.find(sha256Hex(issued.secret)), std::string::npos);
    EXPECT_NE(stored.find("Chrome on Android"), std::string::npos);
    EXPECT_EQ(test::modeOf(file()), 0600U);
    EXPECT_EQ(test::modeOf(file().parent_path()), 0700U);
}

TEST_F(PairedDevicesTest, AuthenticatesRenamesRevokesAndSurvivesARestart) {
    std::string secret;
    std::string id;
    {
        PairedDevices devices(file(), clock, systemSecureRandom());
        EXPECT_FALSE(devices.fileExisted());
        const auto issued = devices.pair("Safari on iPhone", "10.0.0.5");
        secret = issued.secret;
        id = issued.device.id;
        clock.advance(1h);
        const auto seen = devices.authenticate(secret, "10.0.0.6");
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->id, id);
        EXPECT_EQ(seen->lastSeen, clock.now());
        EXPECT_EQ(seen->address, "10.0.0.6");
        EXPECT_FALSE(devices.authenticate(secret + "x", "10.0.0.6"));
        EXPECT_FALSE(devices.authenticate("", "10.0.0.6"));
        EXPECT_TRUE(devices.rename(id, "Kitchen\nphone"));
        EXPECT_FALSE(devices.rename("nobody", "x"));
    }
    PairedDevices reloaded(file(), clock, systemSecureRandom());
    EXPECT_TRUE(reloaded.fileExisted());
    const auto device = reloaded.find(id);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name, "Kitchenphone");  // no control characters in a name
    EXPECT_EQ(device->address, "10.0.0.6");
    ASSERT_TRUE(reloaded.authenticate(secret, "10.0.0.6"));

    int changes = 0;
    reloaded.addListener([&] { ++changes; });
    EXPECT_TRUE(reloaded.revoke(id));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(reloaded.authenticate(secret, "10.0.0.6"));
    EXPECT_FALSE(reloaded.revoke(id));
    EXPECT_FALSE(PairedDevices(file(), clock, systemSecureRandom()).contains(id));
}

TEST_F(PairedDevicesTest, ADamagedRegistryPairsNobody) {
    test::writeFile(file(), "{not json", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    PairedDevices devices(file(), clock, systemSecureRandom());
    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(devices.fileExisted());
}

TEST(PairedDeviceNamesTest, NamesComeFromTheUserAgent) {
    const std::pair<const char*, const char*> table[] = {
        {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/120.0 Mobile Safari/537.36",
         "Chrome on Android"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, "
         "like Gecko) Version/17.0 Mobile/15E148 Safari/604.1",
         "Safari on iPhone"},
        {"Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", "Firefox on Linux"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/120.0 Safari/537.36 Edg/120.0",
         "Edge on Windows"},
        {"curl/8.0", "Browser"},
        {"", "Browser"},
    };
    for (const auto& [agent, name] : table) {
        EXPECT_EQ(PairedDevices::nameFromUserAgent(agent), name) << agent;
    }
}

}  // namespace
}  // namespace quindle
