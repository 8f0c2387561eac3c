/*
 * Tests the server's admission rules at three levels: the free functions that judge Host headers,
 * peer addresses, query tokens, Origin headers and cookies; AccessControl, which combines paired
 * devices, pairing codes and a token check into an Admission and re-checks it later; and a running
 * server reached over raw HTTP and WebSockets. The pure-function tests are tables run in a loop,
 * and each expectation streams its input so a failure names its row. AccessControlTest builds its
 * device store, pairing codes and AccessControl on one ManualClock, so expiry and log periods move
 * only when the clock is advanced. Its validator reads the mutable token field, so assigning that
 * field stands for a rotated token.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "CapturedLog.h"
#include "ManualClock.h"
#include "ServerFixture.h"
#include "SystemParts.h"
#include "server/AccessControl.h"
#include "server/Admission.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using boost::asio::ip::make_address;

// The table shows that "localhost" matches in any case, with or without a port, and that dotted
// quads in the loopback, 10 and 192.168 blocks count as local. A 172.16 quad and a bracketed IPv6
// literal do not count, nor do names that only contain a local form, an incomplete or out-of-range
// quad, or the empty string.
TEST(AdmissionRulesTest, LocalHostNames) {
    const std::pair<const char*, bool> table[] = {
        {"localhost:8765", true},
        {"LOCALHOST", true},
        {"127.0.0.1:8765", true},
        {"10.0.0.7:8765", true},
        {"192.168.1.20", true},
        {"192.168.1.20:8765", true},
        {"172.16.0.5:8765", false},
        {"[::1]:8765", false},
        {"example.com", false},
        {"localhost.example.com", false},
        {"evil-localhost:8765", false},
        {"10.0.0.7.example.com", false},
        {"192.168.1", false},
        {"192.168.1.300", false},
        {"", false},
    };
    // The structured binding walks the table, and streaming host into the expectation labels the
    // failing row.
    for (const auto& [host, local] : table) {
        EXPECT_EQ(isLocalHostName(host), local) << host;
    }
}

TEST(AdmissionRulesTest, LocalPeers) {
    for (const char* peer : {"127.0.0.1", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.0.9",
                             "169.254.1.1", "::1", "fe80::1", "fd00::5", "::ffff:192.168.1.2"}) {
        EXPECT_TRUE(isLocalPeer(make_address(peer))) << peer;
    }
    for (const char* peer :
         {"8.8.8.8", "172.32.0.1", "100.64.0.1", "2001:db8::1", "::ffff:8.8.8.8"}) {
        EXPECT_FALSE(isLocalPeer(make_address(peer))) << peer;
    }
}

// The last non-empty t parameter wins, so "t=abc&t=def" gives "def" while a trailing empty "t="
// leaves "abc". The value is everything after the first '=' and is not percent-decoded. The name
// must be exactly lower-case "t", so "T" and "tt" do not match, and a bare "t" with no '=' gives
// nothing.
TEST(AdmissionRulesTest, TokenFromTarget) {
    const std::pair<const char*, std::optional<std::string>> table[] = {
        {"/", std::nullopt},           {"/?t=", std::nullopt}, {"/?t", std::nullopt},
        {"/?x=1&t=abc&t=def", "def"},  {"/?t=abc&&t=", "abc"}, {"/?t=a=b", "a=b"},
        {"/path?T=abc", std::nullopt}, {"/?t=a%20b", "a%20b"}, {"/?tt=abc&t=x", "x"},
    };
    for (const auto& [target, token] : table) {
        EXPECT_EQ(tokenFromTarget(target), token) << target;
    }
}

// From loopback, a local-looking Host is admitted without a token, but a non-local Host, as a
// tunnel relays it, needs a valid token. A missing Host with a bad token is refused.
TEST(AdmissionRulesTest, TunnelRequestsFromLoopbackStillNeedTheToken) {
    const auto loopback = make_address("127.0.0.1");
    const auto remote = make_address("203.0.113.9");
    // The validator receives nullopt when the target has no token and accepts only "good".
    TokenValidator onlyGood = [](std::optional<std::string_view> t) { return t && *t == "good"; };
    EXPECT_TRUE(isAdmitted("localhost:8765", "/", loopback, onlyGood));
    EXPECT_FALSE(isAdmitted("quiet-river.example.test", "/", loopback, onlyGood));
    EXPECT_TRUE(isAdmitted("quiet-river.example.test", "/?t=good", loopback, onlyGood));
    // A local-looking Host from a peer outside the local network is not trusted.
    EXPECT_FALSE(isAdmitted("192.168.1.20:8765", "/", remote, onlyGood));
    EXPECT_FALSE(isAdmitted(std::nullopt, "/?t=bad", loopback, onlyGood));
}

// An absent Origin passes, as non-browser clients send none. Scheme and host compare
// case-insensitively, and https with explicit port 443 matches a Host without a port. A different
// host or port, the opaque "null" origin, and an Origin carrying a path are refused.
TEST(AdmissionRulesTest, SameOrigin) {
    const std::tuple<std::optional<const char*>, const char*, bool> table[] = {
        {std::nullopt, "192.168.1.20:8765", true},
        {"http://192.168.1.20:8765", "192.168.1.20:8765", true},
        {"HTTP://LocalHost:8765", "localhost:8765", true},
        {"https://tunnel.example.test", "tunnel.example.test", true},
        {"https://tunnel.example.test:443", "tunnel.example.test", true},
        {"http://evil.example:8765", "192.168.1.20:8765", false},
        {"http://192.168.1.20:9999", "192.168.1.20:8765", false},
        {"null", "192.168.1.20:8765", false},
        {"http://192.168.1.20:8765/path", "192.168.1.20:8765", false},
    };
    for (const auto& [origin, host, same] : table) {
        // Turns the row's optional C string into an optional view, left empty when the row has no
        // Origin.
        std::optional<std::string_view> o;
        if (origin) {
            o = *origin;
        }
        EXPECT_EQ(isSameOrigin(o, host), same) << origin.value_or("(none)") << " vs " << host;
    }
}

// Accepted: plain names, IPv4 with a port, bracketed IPv6 with or without a port, and underscores.
// Refused: empty text, spaces, tabs, slashes, userinfo, an empty, non-numeric, doubled or
// six-digit port, unbalanced or non-hex brackets, a leading '-' or '.', and comma-joined lists.
TEST(AdmissionRulesTest, HostHeaderSyntax) {
    for (const char* good : {"localhost", "127.0.0.1:8765", "[::1]:8765", "[fe80::1]",
                             "my-pc.local", "quiet-river.trycloudflare.com", "a_b.example:443"}) {
        EXPECT_TRUE(isValidHostHeader(good)) << good;
    }
    for (const char* bad :
         {"", "a b", "x/y", "user@host", "host:", "host:8a", "host:1:2", "[::1", "[::1]x", "[zz]",
          "-start", ".start", "host:123456", "h\tt", "127.0.0.1, 10.0.0.1"}) {
        EXPECT_FALSE(isValidHostHeader(bad)) << bad;
    }
}

// The named cookie is found among ';'-separated pairs with or without a following space.
// Surrounding double quotes are stripped and an empty value counts as absent. Names that only have
// the wanted name as a prefix or suffix do not match.
TEST(AdmissionRulesTest, CookieValue) {
    const std::tuple<const char*, std::optional<std::string>> table[] = {
        {"quindle_device=abc", "abc"},
        {"a=1; quindle_device=abc; b=2", "abc"},
        {"a=1;quindle_device=\"abc\"", "abc"},
        {"quindle_device=", std::nullopt},
        {"xquindle_device=abc", std::nullopt},
        {"quindle_device_x=abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [header, value] : table) {
        EXPECT_EQ(cookieValue(header, "quindle_device"), value) << header;
    }
}

// Typed codes come only from this computer or the local network, never through the tunnel.
TEST(AdmissionRulesTest, WhoMayEnterAPairingCode) {
    // Columns are Host, peer, whether relay headers were seen, and the expected result. Local
    // Hosts from loopback or LAN peers may enter codes, including an mDNS-style name. A relayed
    // request is refused even from a LAN peer, and so are the tunnel's name from loopback, a
    // missing Host, and a public peer with a local Host.
    const std::tuple<std::optional<const char*>, const char*, bool, bool> table[] = {
        {"127.0.0.1:8765", "127.0.0.1", false, true},
        {"localhost:8765", "127.0.0.1", false, true},
        {"[::1]:8765", "::1", false, true},
        {"my-pc.local:8765", "192.168.1.20", false, true},
        {"192.168.1.5:8765", "10.1.2.3", false, true},
        {"192.168.1.5:8765", "192.168.1.20", true, false},        // relay headers
        {"quiet-river.example.test", "127.0.0.1", false, false},  // the tunnel's own name
        {std::nullopt, "127.0.0.1", false, false},
        {"192.168.1.5:8765", "203.0.113.9", false, false},
    };
    for (const auto& [host, peer, relayed, allowed] : table) {
        std::optional<std::string_view> h;
        if (host) {
            h = *host;
        }
        EXPECT_EQ(mayEnterPairingCode(h, make_address(peer), relayed), allowed)
            << host.value_or("(none)") << " from " << peer;
    }
}

// The origin recorded for LAN pairings in these tests; pairer() passes it too, and the
// device-admission rows send it back as the Origin header.
constexpr const char* kLanOrigin = "http://192.168.1.5:8765";

class AccessControlTest : public ::testing::Test {
  protected:
    // Wraps AccessControl::admit. The views point into the secret and origin parameters, which
    // live until this function returns, so they outlast the call. The peer text is passed again
    // after the parsed address.
    std::optional<Admission> admit(const char* host, const char* peer,
                                   const std::string& target = "/",
                                   std::optional<std::string> secret = std::nullopt,
                                   std::optional<std::string> origin = std::nullopt) {
        const auto view = [](const std::optional<std::string>& text) {
            return text ? std::optional<std::string_view>(*text) : std::nullopt;
        };
        return access.admit({host, target, make_address(peer), view(secret), view(origin), peer});
    }
    // Builds a pairer named "Phone" with the LAN origin and the key PairingCodes::peerKey derives
    // from the same address text.
    static AccessControl::Pairer pairer(const char* address) {
        return {"Phone", address, kLanOrigin, PairingCodes::peerKey(address)};
    }
    test::TempDir dir;
    test::ManualClock clock;
    // The device store persists into the fixture's temporary directory and shares the manual clock
    // with the codes and AccessControl.
    PairedDevices devices{dir / "devices.json", clock, systemParts.random()};
    PairingCodes codes{clock, systemParts.random()};
    // The validator below reads this field on every call, so assigning it later changes which
    // token is accepted, including for stillAdmitted.
    std::string token = "good";
    AccessControl access{devices, codes,
                         [this](std::optional<std::string_view> t) { return t && *t == token; },
                         true, clock};
};

// Rows cover each Admission kind. device: a paired secret with a matching or absent Origin. token:
// a good query token, which still wins beside a revoked secret. localNetwork: only with pairing
// off, for a local Host from a local peer. Every other row is refused: a secret sent from a page
// on another port, a revoked or unknown secret, unpaired requests while pairing is on, the tunnel
// without a token, a public peer, and a wrong token.
TEST_F(AccessControlTest, WhoIsLetIn) {
    const auto paired = devices.pair("Phone", "192.168.1.20", kLanOrigin);
    const auto revoked = devices.pair("Old phone", "192.168.1.21", kLanOrigin);
    // Revoking returns true for a known id. The revoked pairing's secret is kept to show it no
    // longer admits.
    ASSERT_TRUE(devices.revoke(revoked.device.id));
    const std::string good = paired.secret;

    struct Case {
        const char* what;
        const char* host;
        const char* peer;
        std::string target;
        std::optional<std::string> secret;
        std::optional<std::string> origin;
        bool pairingOn;
        std::optional<Admission::Kind> expected;
    };
    // Shorthand for the table's empty optional columns.
    const auto none = std::nullopt;
    const Case table[] = {
        {"paired secret from its origin", "192.168.1.5:8765", "192.168.1.20", "/", good, kLanOrigin,
         true, Admission::Kind::device},
        {"paired secret, no Origin (not a browser)", "192.168.1.5:8765", "192.168.1.20", "/", good,
         none, true, Admission::Kind::device},
        {"paired secret from another port's page", "192.168.1.5:9000", "192.168.1.20", "/", good,
         std::string("http://192.168.1.5:9000"), true, std::nullopt},
        {"revoked secret", "192.168.1.5:8765", "192.168.1.21", "/", revoked.secret, kLanOrigin,
         true, std::nullopt},
        {"made-up secret", "localhost", "127.0.0.1", "/", std::string("xyz"), none, true,
         std::nullopt},
        {"unpaired loopback", "localhost:8765", "127.0.0.1", "/", none, none, true, std::nullopt},
        {"unpaired LAN peer", "192.168.1.5:8765", "192.168.1.20", "/", none, none, true,
         std::nullopt},
        {"unpaired loopback, pairing off", "localhost:8765", "127.0.0.1", "/", none, none, false,
         Admission::Kind::localNetwork},
        {"unpaired LAN peer, pairing off", "192.168.1.5:8765", "192.168.1.20", "/", none, none,
         false, Admission::Kind::localNetwork},
        {"pairing off, tunnel without token", "tunnel.example.test", "127.0.0.1", "/", none, none,
         false, std::nullopt},
        {"pairing off, public peer", "192.168.1.5:8765", "203.0.113.9", "/", none, none, false,
         std::nullopt},
        {"token", "tunnel.example.test", "127.0.0.1", "/?t=good", none, none, true,
         Admission::Kind::token},
        {"wrong token", "tunnel.example.test", "127.0.0.1", "/?t=bad", none, none, true,
         std::nullopt},
        {"revoked secret with a good token", "tunnel.example.test", "127.0.0.1", "/?t=good",
         revoked.secret, none, true, Admission::Kind::token},
    };
    for (const auto& c : table) {
        // Each row sets the pairing switch itself because the rows alternate between on and off.
        access.setRequirePairing(c.pairingOn);
        const auto admission = admit(c.host, c.peer, c.target, c.secret, c.origin);
        // ASSERT stops the test on a mismatch, so *c.expected is read only when the row expects an
        // admission.
        ASSERT_EQ(admission.has_value(), c.expected.has_value()) << c.what;
        if (admission) {
            EXPECT_EQ(admission->kind, *c.expected) << c.what;
        }
    }
    // After the table, the device admission is checked to carry the paired device's id and a label
    // that names the device.
    access.setRequirePairing(true);
    const auto device = admit("192.168.1.5:8765", "192.168.1.20", "/", good, kLanOrigin);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->deviceId, paired.device.id);
    EXPECT_EQ(device->label(), "device 'Phone'");
}

// stillAdmitted re-checks each Admission against its own credential. The device admission ends
// when its device is revoked, the token admission when the validator stops accepting its token,
// and the localNetwork admission when pairing is switched back on.
TEST_F(AccessControlTest, AdmissionsEndWithTheirCredential) {
    int changes = 0;
    access.addChangeListener([&] { ++changes; });
    const auto paired = devices.pair("Phone", "192.168.1.20", kLanOrigin);
    // No Origin is passed, so the secret alone decides.
    const auto device = admit("192.168.1.5", "192.168.1.20", "/", paired.secret);
    const auto byToken = admit("tunnel.example.test", "127.0.0.1", "/?t=good");
    access.setRequirePairing(false);
    const auto local = admit("localhost", "127.0.0.1");
    ASSERT_TRUE(device && byToken && local);
    EXPECT_TRUE(access.stillAdmitted(*device) && access.stillAdmitted(*byToken) &&
                access.stillAdmitted(*local));

    // setRequirePairing(false) was already counted above, so only the later changes enter the
    // difference.
    const int before = changes;
    ASSERT_TRUE(devices.revoke(paired.device.id));
    EXPECT_FALSE(access.stillAdmitted(*device));
    token = "rotated";
    EXPECT_FALSE(access.stillAdmitted(*byToken));
    access.setRequirePairing(true);
    EXPECT_FALSE(access.stillAdmitted(*local));
    // Rotating the fixture's token field tells AccessControl nothing, so only revoke and
    // setRequirePairing(true) add to the count.
    EXPECT_EQ(changes, before + 2);  // the revocation and the switch were reported
}

// Covers the code, link and token pairing paths. Several error messages are compared with
// describe() of a PairingCodes outcome, so they stay tied to that wording.
TEST_F(AccessControlTest, PairingByCodeLinkAndToken) {
    const auto code = codes.issue();
    // With mayEnterCode false the attempt is refused with a "same network" message, and the code
    // stays usable for the next try.
    auto refused = access.pairWithCode(code.digits, /*mayEnterCode=*/false,
                                       pairer("127.0.0.1 via the tunnel"));
    EXPECT_FALSE(refused.issued);
    EXPECT_NE(refused.error.find("same network"), std::string::npos) << refused.error;

    auto paired = access.pairWithCode(code.digits, true, pairer("192.168.1.20"));
    ASSERT_TRUE(paired.issued);  // the refused try through the tunnel did not use the code up
    EXPECT_TRUE(devices.contains(paired.issued->device.id));
    EXPECT_EQ(paired.issued->device.origin, kLanOrigin);
    // A code that was already used is reported exactly like a wrong code.
    EXPECT_EQ(access.pairWithCode(code.digits, true, pairer("192.168.1.20")).error,
              describe({PairingCodes::Outcome::wrong, {}}));

    const auto late = codes.issue();
    // Advancing by exactly kLifetime is enough for the code to expire.
    clock.advance(PairingCodes::kLifetime);
    EXPECT_EQ(access.pairWithCode(late.digits, true, pairer("192.168.1.21")).error,
              describe({PairingCodes::Outcome::expired, {}}));

    const auto link = codes.issue();
    // A link secret pairs once; the second use is refused as expired or used.
    EXPECT_TRUE(access.pairWithLink(link.linkSecret, pairer("192.168.1.22")).issued);
    EXPECT_NE(access.pairWithLink(link.linkSecret, pairer("192.168.1.22"))
                  .error.find("expired or was used"),
              std::string::npos);

    const auto badToken = access.pairWithToken("bad", pairer("198.51.100.7 via the tunnel"));
    EXPECT_FALSE(badToken.issued);
    EXPECT_EQ(badToken.error, "Invalid or expired access token.");
    // Two devices exist, from the code and from the link; no refused attempt added one.
    EXPECT_EQ(devices.list().size(), 2U);
}

// A token shared by mistake pairs at most five devices; the next token starts afresh, and the
// devices of the old one can be revoked together.
TEST_F(AccessControlTest, ATokenPairsAtMostFiveDevices) {
    // Every pairing uses the same pairer address, so the limit counts devices per token, not per
    // address.
    for (std::size_t i = 0; i < AccessControl::kMaxDevicesPerToken; ++i) {
        ASSERT_TRUE(access.pairWithToken("good", pairer("198.51.100.7 via the tunnel")).issued)
            << i;
    }
    // The sixth pairing is refused, and the message quotes the limit of 5.
    const auto sixth = access.pairWithToken("good", pairer("198.51.100.8 via the tunnel"));
    EXPECT_FALSE(sixth.issued);
    EXPECT_EQ(sixth.error,
              "This remote access link has already paired 5 devices. Ask for a new one on your "
              "computer.");
    // After rotation the validator accepts only the new token, and its count starts from zero.
    token = "rotated";
    EXPECT_TRUE(access.pairWithToken("rotated", pairer("198.51.100.8 via the tunnel")).issued);
    // Devices remember a fingerprint of the token they paired with, so revokePairedVia removes
    // exactly the five from "good" and leaves the one from "rotated".
    EXPECT_EQ(devices.revokePairedVia(tokenFingerprint("good")), 5U);
    EXPECT_EQ(devices.list().size(), 1U);
}

// Refusals are logged once per address a minute, with a count of the rest.
TEST_F(AccessControlTest, RefusalsAreLoggedOncePerAddressAMinute) {
    // Trace: each address is refused four times inside one period. Address .66 logs its first
    // refusal and holds back three, and so does .67. After one period a fifth refusal from .66
    // logs again with "3 more". So .66 has 2 lines and .67 has 1.
    const auto code = codes.issue();
    // Picks a six-digit string that cannot equal the issued code, so every attempt is refused.
    const std::string wrong = code.digits == "000000" ? "000001" : "000000";
    test::captureLog();
    for (int i = 0; i < 4; ++i) {
        (void)access.pairWithCode(wrong, true, pairer("192.168.1.66"));
        (void)access.pairWithCode(wrong, true, pairer("192.168.1.67"));
    }
    // Advancing by exactly kRefusalLogPeriod lets the next refusal from that address be logged
    // again.
    clock.advance(AccessControl::kRefusalLogPeriod);
    (void)access.pairWithCode(wrong, true, pairer("192.168.1.66"));
    const std::string log = test::capturedLog();
    std::vector<std::string> first;
    std::vector<std::string> second;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // The trailing space keeps one address from matching a longer address that starts with it.
        if (line.find("Pairing: refused from 192.168.1.66 ") != std::string::npos) {
            first.push_back(line);
        } else if (line.find("Pairing: refused from 192.168.1.67 ") != std::string::npos) {
            second.push_back(line);
        }
    }
    ASSERT_EQ(first.size(), 2U) << log;
    EXPECT_NE(first[1].find("; 3 more from there after the last such line"), std::string::npos)
        << first[1];
    EXPECT_EQ(second.size(), 1U) << log;
}

// Talks to the fixture's running server with hand-written HTTP. get() sends "Connection: close" so
// the server ends the exchange after one answer.
class FrontDoorTest : public test::ServerFixture {
  protected:
    std::string get(const std::string& host, const std::string& target = "/",
                    const std::string& method = "GET") {
        return test::rawExchange(port(), method + " " + target + " HTTP/1.1\r\nHost: " + host +
                                             "\r\nConnection: close\r\n\r\n");
    }
    // The status line is the response text before its first CRLF.
    static std::string statusLine(const std::string& response) {
        return response.substr(0, response.find("\r\n"));
    }
};

// The page shell holds no deck data: everyone gets it (an unpaired phone needs it to pair),
// with the headers that keep it out of frames and caches where it carries a credential.
TEST_F(FrontDoorTest, ThePageShellIsServedToAnyoneWithItsSecurityHeaders) {
    // Every row gets the HTML shell with status 200, HEAD included, whether the Host is local or
    // the tunnel. Cache-Control is no-store whenever the target carries a t= query, valid or not,
    // and no-cache otherwise. The frame, referrer and sniffing headers appear on every response.
    // The CSP forbids framing, allows data: images, allows scripts by hash, and never contains
    // unsafe-inline.
    setValidToken("good");
    for (const auto& [host, target, method, cacheControl] :
         std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
             {"192.168.1.20:8765", "/", "GET", "no-cache"},
             {"127.0.0.1", "/?x=1", "HEAD", "no-cache"},
             {"tunnel.example.test", "/", "GET", "no-cache"},
             {"127.0.0.1", "/?t=whatever", "GET", "no-store"},
             {"tunnel.example.test", "/?t=good", "GET", "no-store"},
             {"tunnel.example.test", "/?t=bad", "GET", "no-store"}}) {
        const auto response = get(host, target, method);
        EXPECT_EQ(statusLine(response), "HTTP/1.1 200 OK") << host << target;
        EXPECT_NE(response.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
        EXPECT_NE(response.find("Cache-Control: " + cacheControl + "\r\n"), std::string::npos)
            << host << target;
        EXPECT_NE(response.find("X-Frame-Options: DENY\r\n"), std::string::npos);
        EXPECT_NE(response.find("Referrer-Policy: no-referrer\r\n"), std::string::npos);
        EXPECT_NE(response.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
        const auto csp = response.find("Content-Security-Policy: default-src 'self'; ");
        ASSERT_NE(csp, std::string::npos);
        // Cuts the Content-Security-Policy header out of the response, up to its CRLF.
        const std::string policy = response.substr(csp, response.find("\r\n", csp) - csp);
        EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
        EXPECT_NE(policy.find("img-src 'self' data:"), std::string::npos) << policy;
        EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;
        EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
    }
}

// A doubled Host, a path, a space, userinfo, a doubled port, an unbalanced bracket, an empty Host
// and a missing Host are each answered 400. The second loop shows that well-formed Hosts,
// including a public name in mixed case, still get the shell.
TEST_F(FrontDoorTest, DuplicateOrMalformedHostHeadersAreRefused) {
    for (const std::string headers :
         {"Host: 127.0.0.1\r\nHost: tunnel.example.test\r\n", "Host: evil.example/x\r\n",
          "Host: a b\r\n", "Host: user@127.0.0.1\r\n", "Host: 127.0.0.1:80:80\r\n",
          "Host: [::1\r\n", "Host: \r\n", ""}) {
        const auto response =
            test::rawExchange(port(), "GET / HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n");
        EXPECT_EQ(statusLine(response), "HTTP/1.1 400 Bad Request") << headers;
    }
    for (const std::string host : {"127.0.0.1:8765", "[::1]:8765", "my-pc.local", "Example.COM"}) {
        EXPECT_EQ(statusLine(get(host)), "HTTP/1.1 200 OK") << host;
    }
}

// Both requests go out in one write. The first keeps the connection open, the second closes it,
// and its unknown /pair/ path on the tunnel Host gives 404. The 200 must come before the 404 in
// the byte stream.
TEST_F(FrontDoorTest, PipelinedRequestsAreAnsweredInOrder) {
    const std::string request1 = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string request2 =
        "GET /pair/nothing HTTP/1.1\r\nHost: tunnel.example.test\r\nConnection: close\r\n\r\n";
    const auto response = test::rawExchange(port(), request1 + request2);
    const auto ok = response.find("HTTP/1.1 200 OK");
    const auto notFound = response.find("HTTP/1.1 404 Not Found");
    ASSERT_NE(ok, std::string::npos);
    ASSERT_NE(notFound, std::string::npos);
    EXPECT_LT(ok, notFound);
}

TEST_F(FrontDoorTest, MalformedAndOversizedRequestsAreRefusedAndClosed) {
    // A request line that is not HTTP gets 400.
    EXPECT_EQ(statusLine(test::rawExchange(port(), "BLAH\r\n\r\n")), "HTTP/1.1 400 Bad Request");
    // A single 20000-byte header value is past the server's header limit and gets 431.
    const std::string huge =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n";
    EXPECT_EQ(statusLine(test::rawExchange(port(), huge)),
              "HTTP/1.1 431 Request Header Fields Too Large");
}

// With "requirePairing": false, the local exemption of earlier versions.
TEST_F(FrontDoorTest, WebSocketUpgradeAdmissionWithPairingOff) {
    // All clients connect from loopback, so only Host, token and Origin decide. A 172.16 Host is
    // not local by isLocalHostName and is refused with 403 at the handshake, yet a valid token
    // admits it. After setValidToken changes the valid token, the old one is refused. A foreign
    // Origin gets 403 even with a local Host, while a matching Origin connects.
    setValidToken("good");
    test::WsTestClient local(port(),
                             {.host = "localhost:8765", .target = "/", .origin = std::nullopt});
    EXPECT_TRUE(local.connected());

    test::WsTestClient foreign(port(),
                               {.host = "172.16.0.5:8765", .target = "/", .origin = std::nullopt});
    EXPECT_FALSE(foreign.connected());
    EXPECT_EQ(foreign.handshakeResponse().result_int(), 403);

    test::WsTestClient withToken(
        port(), {.host = "172.16.0.5:8765", .target = "/?t=good", .origin = std::nullopt});
    EXPECT_TRUE(withToken.connected());

    setValidToken("newer");  // the old token has been replaced (or has expired)
    test::WsTestClient stale(
        port(), {.host = "tunnel.example.test", .target = "/?t=good", .origin = std::nullopt});
    EXPECT_FALSE(stale.connected());

    test::WsTestClient crossSite(
        port(),
        {.host = "localhost:8765", .target = "/", .origin = std::string("http://evil.example")});
    EXPECT_FALSE(crossSite.connected());
    EXPECT_EQ(crossSite.handshakeResponse().result_int(), 403);

    test::WsTestClient sameSite(
        port(),
        {.host = "localhost:8765", .target = "/", .origin = std::string("http://localhost:8765")});
    EXPECT_TRUE(sameSite.connected());
}

}  // namespace
}  // namespace quindle
