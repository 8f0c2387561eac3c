/*
 * Tests the two halves of pairing a browser. PairingCodes issues six-digit codes, each with a link
 * secret, expires them, and limits wrong tries per peer and in total. PairedDevices keeps paired
 * devices in a private JSON file that holds only hashes of their secrets, checks the origin a
 * secret comes from, forgets idle devices, and trades secrets from an older cookie-based registry.
 * A ManualClock drives every time rule, so expiry and wait boundaries can be hit exactly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "ManualClock.h"
#include "RemoteTestSupport.h"
#include "SystemParts.h"
#include "platform/Sha256.h"
#include "remote/PairedDevices.h"
#include "remote/PairingCodes.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using namespace std::chrono_literals;

// The owner's address. The address below is a second peer on the same network that types wrong
// codes.
constexpr const char* kOwner = "192.168.1.20";
constexpr const char* kAttacker = "192.168.1.66";

// Any six digits other than the code's own, so the try is sure to be wrong.
std::string wrongFor(const PairingCodes::Code& code) {
    return code.digits == "000000" ? "000001" : "000000";
}

TEST(PairingCodesTest, ACodeAndItsLinkWorkOnceTogether) {
    test::ManualClock clock;
    PairingCodes codes(clock, systemParts.random());
    const auto code = codes.issue();
    // The digits are exactly six decimal characters, and the link secret is 22 base64url
    // characters.
    EXPECT_TRUE(std::regex_match(code.digits, std::regex("[0-9]{6}"))) << code.digits;
    EXPECT_TRUE(std::regex_match(code.linkSecret, std::regex("[A-Za-z0-9_-]{22}")))  // 128 bits
        << code.linkSecret;
    EXPECT_EQ(code.expiry, clock.now() + PairingCodes::kLifetime);
    EXPECT_EQ(codes.redeem(code.digits, kOwner).outcome, PairingCodes::Outcome::accepted);
    // Redeeming the digits consumes the whole code, so its link no longer works. The reverse is
    // checked below.
    EXPECT_FALSE(codes.redeemLink(code.linkSecret)) << "the code used up its link";

    const auto scanned = codes.issue();
    // A near miss of the link is refused without consuming the code, as the next line shows.
    EXPECT_FALSE(codes.redeemLink(scanned.linkSecret + "x"));
    EXPECT_TRUE(codes.redeemLink(scanned.linkSecret));
    EXPECT_FALSE(codes.redeemLink(scanned.linkSecret));
    EXPECT_EQ(codes.redeem(scanned.digits, kOwner).outcome, PairingCodes::Outcome::wrong)
        << "the link used up its code";
}

TEST(PairingCodesTest, ExpiresAfterFiveMinutes) {
    test::ManualClock clock;
    PairingCodes codes(clock, systemParts.random());
    // Issued at the same moment, so all three share one expiry.
    const auto early = codes.issue();
    const auto late = codes.issue();
    const auto link = codes.issue();
    // One second before expiry the first code still pairs.
    clock.advance(PairingCodes::kLifetime - 1s);
    EXPECT_EQ(codes.redeem(early.digits, kOwner).outcome, PairingCodes::Outcome::accepted);
    clock.advance(1s);  // exactly at the expiry: no longer valid
    EXPECT_EQ(codes.redeem(late.digits, kOwner).outcome, PairingCodes::Outcome::expired);
    // The link expires together with its code.
    EXPECT_FALSE(codes.redeemLink(link.linkSecret));
}

// Someone on the network who keeps typing wrong codes locks out only themselves: the owner's
// code still pairs, and so does the QR code's link.
TEST(PairingCodesTest, WrongCodesSlowAndLockOutOnlyThePeerThatTypesThem) {
    test::ManualClock clock;
    PairingCodes codes(clock, systemParts.random());
    // Records each lockout event: the peer key, and whether everyone was locked out.
    std::vector<std::pair<std::string, bool>> lockouts;
    codes.setLockoutListener(
        [&](const std::string& peer, bool everyone) { lockouts.emplace_back(peer, everyone); });
    const auto code = codes.issue();
    const auto wrong = wrongFor(code);

    // Each wrong code doubles the wait before the next try; a try within it is not counted.
    const std::chrono::seconds waits[] = {1s, 2s, 4s, 8s};
    // Each round advances by exactly the wait, so the next round's first wrong try is counted. The
    // fifth counted wrong try, after the loop, returns lockedOut.
    for (const auto wait : waits) {
        EXPECT_EQ(codes.redeem(wrong, kAttacker).outcome, PairingCodes::Outcome::wrong);
        const auto early = codes.redeem(wrong, kAttacker);
        EXPECT_EQ(early.outcome, PairingCodes::Outcome::tooSoon);
        EXPECT_EQ(early.wait, wait);
        clock.advance(wait - 1ms);
        EXPECT_EQ(codes.redeem(code.digits, kAttacker).outcome, PairingCodes::Outcome::tooSoon)
            << "not even the right code before the wait is over";
        clock.advance(1ms);
    }
    EXPECT_EQ(codes.redeem(wrong, kAttacker).outcome, PairingCodes::Outcome::lockedOut);
    // The lockout does not wear off with time: two minutes later even the right code is refused.
    clock.advance(2min);
    EXPECT_EQ(codes.redeem(code.digits, kAttacker).outcome, PairingCodes::Outcome::lockedOut);
    // The listener fired once, for this peer alone and not for everyone.
    ASSERT_EQ(lockouts.size(), 1U);
    EXPECT_EQ(lockouts[0], std::make_pair(std::string(kAttacker), false));

    // The owner at another address still pairs with the same code.
    EXPECT_EQ(codes.redeem(code.digits, kOwner).outcome, PairingCodes::Outcome::accepted);
    EXPECT_TRUE(codes.redeemLink(codes.issue().linkSecret));
    // A new code shown on the computer lifts the lockout.
    EXPECT_EQ(codes.redeem(codes.issue().digits, kAttacker).outcome,
              PairingCodes::Outcome::accepted);
}

TEST(PairingCodesTest, TheDelayStopsGrowingAtItsCap) {
    test::ManualClock clock;
    // Waits start at 100 ms, double, and stop at 300 ms. wrongPerPeer is raised to 10, so five
    // wrong tries do not lock anyone out.
    PairingCodes codes(clock, systemParts.random(),
                       PairingLimits{.firstDelay = 100ms, .maxDelay = 300ms, .wrongPerPeer = 10});
    const auto wrong = wrongFor(codes.issue());
    std::vector<std::chrono::milliseconds> seen;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(codes.redeem(wrong, kAttacker).outcome, PairingCodes::Outcome::wrong);
        const auto early = codes.redeem(wrong, kAttacker);
        seen.push_back(early.wait);
        // Advancing by exactly the wait makes the next wrong try count, so each one grows the
        // delay.
        clock.advance(early.wait);
    }
    EXPECT_EQ(seen, (std::vector<std::chrono::milliseconds>{100ms, 200ms, 300ms, 300ms, 300ms}));
}

// Many addresses together: after the total is reached nobody can type a code until a new one
// is shown, but the QR code's link still pairs.
TEST(PairingCodesTest, TooManyWrongCodesInTotalWithdrawTypedCodesButNotLinks) {
    test::ManualClock clock;
    PairingCodes codes(clock, systemParts.random());
    int everyoneLockouts = 0;
    codes.setLockoutListener(
        [&](const std::string&, bool everyone) { everyoneLockouts += everyone ? 1 : 0; });
    const auto code = codes.issue();
    const auto wrong = wrongFor(code);
    // 29 wrong tries from 29 different addresses, one each, so no address reaches its own limit.
    // The thirtieth, from a new address, withdraws the typed code for everyone.
    for (int i = 0; i < 29; ++i) {
        EXPECT_EQ(codes.redeem(wrong, "10.0.0." + std::to_string(i)).outcome,
                  PairingCodes::Outcome::wrong);
    }
    EXPECT_EQ(codes.redeem(wrong, "10.0.1.1").outcome, PairingCodes::Outcome::withdrawn);
    EXPECT_EQ(everyoneLockouts, 1);
    // Now even the right digits from the owner are refused.
    EXPECT_EQ(codes.redeem(code.digits, kOwner).outcome, PairingCodes::Outcome::withdrawn);
    EXPECT_TRUE(codes.redeemLink(code.linkSecret));
    EXPECT_EQ(codes.redeem(codes.issue().digits, kOwner).outcome, PairingCodes::Outcome::accepted);
}

TEST(PairingCodesTest, PeersAreCountedByAddressAndIPv6ByItsSlash64) {
    // An IPv4-mapped IPv6 address counts as its IPv4 address. Other IPv6 addresses are grouped by
    // their first 64 bits, written in compressed form with /64, and text that is not an address is
    // used as it is.
    const std::pair<const char*, const char*> table[] = {
        {"192.168.1.20", "192.168.1.20"},
        {"::ffff:192.168.1.20", "192.168.1.20"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"fe80::1", "fe80::/64"},
        {"not an address", "not an address"},
    };
    for (const auto& [address, key] : table) {
        EXPECT_EQ(PairingCodes::peerKey(address), key) << address;
    }
}

TEST(PairingCodesTest, CodesAreSpreadOverTheWholeRange) {
    PairingCodes codes(SystemClock::instance(), systemParts.random());
    std::set<std::string> seen;
    // The digits allow at most 1000000 values, so among 50 draws a repeat is rare, and the check
    // below allows only a few.
    for (int i = 0; i < 50; ++i) {
        seen.insert(codes.issue().digits);
    }
    EXPECT_GT(seen.size(), 45U);  // a stuck or tiny generator repeats itself
}

class PairedDevicesTest : public ::testing::Test {
  protected:
    // The config folder does not exist yet, so PairedDevices must create it, with mode 0700 as
    // checked below.
    std::filesystem::path file() const { return dir / "config/devices.json"; }
    test::TempDir dir;
    test::ManualClock clock;
};

// The origin a page would send. It is stored with the device at pairing.
constexpr const char* kOrigin = "http://192.168.1.5:8765";

TEST_F(PairedDevicesTest, StoresOnlyAHashOfTheSecretInAPrivateFile) {
    PairedDevices devices(file(), clock, systemParts.random());
    const auto issued = devices.pair("Chrome on Android", "192.168.1.20", kOrigin);
    EXPECT_EQ(issued.secret.size(), 43U);  // 256 bits in base64url
    EXPECT_TRUE(std::regex_match(issued.secret, std::regex("[A-Za-z0-9_-]{43}")));
    const std::string stored = test::readFile(file());
    // The file holds the SHA-256 hex of the secret, never the secret itself.
    EXPECT_EQ(stored.find(issued.secret), std::string::npos);
    EXPECT_NE(stored.find(sha256Hex(issued.secret)), std::string::npos);
    EXPECT_NE(stored.find("Chrome on Android"), std::string::npos);
    EXPECT_NE(stored.find(std::string("\"origin\":\"") + kOrigin + "\""), std::string::npos)
        << stored;
    EXPECT_EQ(test::modeOf(file()), 0600U);
    EXPECT_EQ(test::modeOf(file().parent_path()), 0700U);
}

TEST_F(PairedDevicesTest, AuthenticatesRenamesRevokesAndSurvivesARestart) {
    std::string secret;
    std::string id;
    {
        // This instance ends with the block, so the reload below reads only what reached the disk.
        PairedDevices devices(file(), clock, systemParts.random());
        EXPECT_FALSE(devices.fileExisted());
        const auto issued = devices.pair("Safari on iPhone", "10.0.0.5", kOrigin);
        secret = issued.secret;
        id = issued.device.id;
        clock.advance(25h);
        // 25 h later, authenticating from a new address updates lastSeen and address to this try.
        const auto seen = devices.authenticate(secret, "10.0.0.6", kOrigin);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->id, id);
        EXPECT_EQ(seen->lastSeen, clock.now());
        EXPECT_EQ(seen->address, "10.0.0.6");
        EXPECT_FALSE(devices.authenticate(secret + "x", "10.0.0.6", kOrigin));
        // An empty secret is refused.
        EXPECT_FALSE(devices.authenticate("", "10.0.0.6", kOrigin));
        // The rename succeeds. The newline is removed, as the reloaded name shows.
        EXPECT_TRUE(devices.rename(id, "Kitchen\nphone"));
        EXPECT_FALSE(devices.rename("nobody", "x"));
    }
    PairedDevices reloaded(file(), clock, systemParts.random());
    EXPECT_TRUE(reloaded.fileExisted());
    const auto device = reloaded.find(id);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name, "Kitchenphone");  // no control characters in a name
    EXPECT_EQ(device->address, "10.0.0.6");
    EXPECT_EQ(device->origin, kOrigin);
    // No origin is accepted: a client without one has nothing to compare.
    ASSERT_TRUE(reloaded.authenticate(secret, "10.0.0.6", std::nullopt));

    int changes = 0;
    // The listener fires once for each change, so one revoke counts one.
    reloaded.addListener([&] { ++changes; });
    EXPECT_TRUE(reloaded.revoke(id));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(reloaded.authenticate(secret, "10.0.0.6", kOrigin));
    EXPECT_FALSE(reloaded.revoke(id));
    // The revocation also reached the file.
    EXPECT_FALSE(PairedDevices(file(), clock, systemParts.random()).contains(id));
}

// The secret lives in one origin's storage: presented by a page of another origin (another
// port of the same host, another name) it is refused.
TEST_F(PairedDevicesTest, ASecretCountsOnlyFromItsOwnOrigin) {
    PairedDevices devices(file(), clock, systemParts.random());
    const auto issued = devices.pair("Phone", "192.168.1.20", kOrigin);
    const std::pair<std::optional<std::string_view>, bool> table[] = {
        {kOrigin, true},
        {"HTTP://192.168.1.5:8765", true},
        {std::nullopt, true},  // not a browser: nothing to compare
        {"http://192.168.1.5:9999", false},
        {"http://localhost:8765", false},
        {"https://192.168.1.5:8765", false},
        {"null", false},
    };
    for (const auto& [origin, admitted] : table) {
        EXPECT_EQ(devices.authenticate(issued.secret, "192.168.1.20", origin).has_value(), admitted)
            << origin.value_or("(none)");
    }
}

// Unused for 90 days, a device is forgotten; "last seen" reaches the disk at most daily.
TEST_F(PairedDevicesTest, ADeviceUnusedForTooLongIsForgotten) {
    PairedDevices devices(file(), clock, systemParts.random(), {}, PairedDeviceLifetimes{});
    const auto active = devices.pair("Active", "10.0.0.5", kOrigin);
    const auto idle = devices.pair("Idle", "10.0.0.6", kOrigin);
    // A snapshot taken right after pairing, used to see when lastSeen is written.
    const std::string written = test::readFile(file());
    clock.advance(1h);
    ASSERT_TRUE(devices.authenticate(active.secret, "10.0.0.5", kOrigin));
    EXPECT_EQ(test::readFile(file()), written) << "an hour later, last seen is not written yet";
    // 25 h after pairing, the lastSeen on disk is more than a day old, so this authentication
    // writes it.
    clock.advance(24h);
    ASSERT_TRUE(devices.authenticate(active.secret, "10.0.0.5", kOrigin));
    EXPECT_NE(test::readFile(file()), written);

    // Brings the clock to exactly 90 days after pairing (1 h + 24 h + 90 days − 25 h). Idle, last
    // seen at pairing, still authenticates.
    clock.advance(std::chrono::hours(24 * 90) - 25h);
    ASSERT_TRUE(devices.authenticate(idle.secret, "10.0.0.6", kOrigin)) << "90 days exactly";
    // Another 90 days and 1 s: Idle was last seen at 90 days and Active at 25 h, so both are now
    // past the limit.
    clock.advance(std::chrono::hours(24 * 90) + 1s);
    int changes = 0;
    devices.addListener([&] { ++changes; });
    EXPECT_FALSE(devices.authenticate(active.secret, "10.0.0.5", kOrigin));
    EXPECT_TRUE(devices.empty());
    // Forgetting both devices counts as one change.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(PairedDevices(file(), clock, systemParts.random()).empty());
}

// A registry of the version that kept secrets in cookies: each cookie can be traded once, for
// a new secret in the same device entry, within 30 days of the upgrade; never to admit.
TEST_F(PairedDevicesTest, AnOlderVersionsCookieIsTradedOnceWithinItsWindow) {
    const std::string oldSecret = "old-cookie-secret";
    const std::string lateSecret = "late-cookie-secret";
    // Builds an entry in the older format: it has no origin, and it has a member this version does
    // not know.
    auto entry = [&](const char* id, const std::string& secret) {
        return std::string("{\"id\":\"") + id + "\",\"name\":\"Pixel\",\"secretHash\":\"" +
               sha256Hex(secret) + "\",\"created\":" + std::to_string(unixSeconds(clock.now())) +
               ",\"lastSeen\":" + std::to_string(unixSeconds(clock.now())) +
               ",\"address\":\"10.0.0.5\",\"nickname\":{\"kept\":true}}";
    };
    test::writeFile(file(),
                    "{\"devices\":[" + entry("A", oldSecret) + "," + entry("B", lateSecret) + "]}",
                    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The entries' timestamps and this first load fall at the same moment, so the 30-day window
    // starts there either way.
    PairedDevices devices(file(), clock, systemParts.random());
    EXPECT_FALSE(devices.authenticate(oldSecret, "10.0.0.5", std::nullopt))
        << "a cookie never admits";
    EXPECT_FALSE(devices.migrateCookie("made-up", "10.0.0.5", kOrigin));

    clock.advance(std::chrono::hours(24 * 29));
    // 29 days in, within the window, the cookie is traded for a new secret in entry A, which now
    // records the origin.
    const auto moved = devices.migrateCookie(oldSecret, "10.0.0.5", kOrigin);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->device.id, "A");
    EXPECT_EQ(moved->device.name, "Pixel");
    EXPECT_EQ(moved->device.origin, kOrigin);
    EXPECT_FALSE(devices.migrateCookie(oldSecret, "10.0.0.5", kOrigin)) << "once";
    // The new secret admits.
    EXPECT_TRUE(devices.authenticate(moved->secret, "10.0.0.5", kOrigin));
    const std::string stored = test::readFile(file());
    EXPECT_EQ(stored.find(sha256Hex(oldSecret)), std::string::npos) << "the cookie's hash is gone";
    EXPECT_NE(stored.find("\"nickname\":{\"kept\":true}"), std::string::npos)
        << "members this version does not know survive: " << stored;

    clock.advance(std::chrono::hours(24) + 1s);  // past the 30 days since the upgrade
    PairedDevices later(file(), clock, systemParts.random());
    EXPECT_FALSE(later.migrateCookie(lateSecret, "10.0.0.6", kOrigin));
    // Past the window, B, whose cookie was never traded, is gone. A, which holds a current secret,
    // remains.
    EXPECT_FALSE(later.contains("B"));
    EXPECT_TRUE(later.contains("A"));
}

TEST_F(PairedDevicesTest, DevicesPairedThroughATokenAreCountedAndRevokedTogether) {
    PairedDevices devices(file(), clock, systemParts.random());
    // A fingerprint is 16 characters and differs between tokens. Only the fingerprint is stored
    // with the device, never the token, as the file check below shows.
    const auto first = tokenFingerprint("first-token");
    const auto second = tokenFingerprint("second-token");
    EXPECT_EQ(first.size(), 16U);
    EXPECT_NE(first, second);
    devices.pair("A", "1", kOrigin, first);
    devices.pair("B", "2", kOrigin, first);
    devices.pair("C", "3", kOrigin, second);
    const auto byCode = devices.pair("D", "4", kOrigin);
    EXPECT_EQ(devices.countPairedVia(first), 2U);
    // Counting with an empty fingerprint finds nothing.
    EXPECT_EQ(devices.countPairedVia(""), 0U);
    EXPECT_EQ(test::readFile(file()).find("first-token"), std::string::npos);
    // Revokes A and B together and returns how many were removed.
    EXPECT_EQ(devices.revokePairedVia(first), 2U);
    EXPECT_EQ(devices.countPairedVia(second), 1U);
    EXPECT_EQ(devices.revokePairedVia(""), 1U) << "every device paired through remote access";
    ASSERT_EQ(devices.list().size(), 1U);
    EXPECT_EQ(devices.list()[0].id, byCode.device.id);
}

TEST_F(PairedDevicesTest, ADamagedRegistryPairsNobody) {
    // The file exists but is not JSON. It loads as no devices, and fileExisted still reports that
    // the file was there.
    test::writeFile(file(), "{not json",
                    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    PairedDevices devices(file(), clock, systemParts.random());
    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(devices.fileExisted());
}

TEST(PairedDeviceNamesTest, NamesComeFromTheUserAgent) {
    // Names are browser then system. Edge is recognised although its agent also carries a Chrome
    // token, and an unknown or empty agent becomes "Browser".
    const std::pair<const char*, const char*> table[] = {
        {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/120.0 Mobile Safari/537.36",
         "Chrome on Android"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, "
         "like Gecko) Version/17.0 Mobile/15E148 Safari/604.1",
         "Safari on iPhone"},
        {"Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0",
         "Firefox on Linux"},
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
