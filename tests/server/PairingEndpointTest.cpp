/*
 * Tests the pairing HTTP endpoints with pairing required: a typed code or a QR link secret on a
 * same-origin page, an access token through the tunnel, refused codes, the one-time trade of an
 * older cookie credential, and the pairing page itself. exchange writes a raw HTTP/1.1 request
 * with Connection: close and splits the answer into status, header block and body. Credentials are
 * then checked by opening a WebSocket with socketAdmitted, which counts a client as admitted only
 * when a sync message arrives. The migration test calls respondToPairing and AccessControl
 * directly on a devices file it writes, with no server in between.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "ManualClock.h"
#include "RemoteTestSupport.h"
#include "ServerFixture.h"
#include "SystemParts.h"
#include "TempDir.h"
#include "platform/Sha256.h"
#include "server/PairingEndpoint.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

struct HttpAnswer {
    int status = 0;
    std::string headers;
    std::string body;
    // Searches for "\r\nName: ", so the status line never matches. The match is case-sensitive and
    // needs exactly one space after the colon, and nullopt means the header is absent.
    std::optional<std::string> header(const std::string& name) const {
        const auto at = headers.find("\r\n" + name + ": ");
        if (at == std::string::npos) {
            return std::nullopt;
        }
        // Adding 4 skips the CRLF, the colon and the space. For "Set-Cookie" (10 characters) found
        // at index i, the value starts at i + 14.
        const auto start = at + name.size() + 4;
        // The block keeps the last header's CRLF, so this find always meets an end of line.
        return headers.substr(start, headers.find("\r\n", start) - start);
    }
};

/// Pairing is required here, as it is by default.
class PairingEndpointTest : public test::ServerFixture {
  protected:
    void SetUp() override {
        // Set before the server starts, so the server runs with pairing required.
        requirePairing = true;
        startServer();
    }

    HttpAnswer exchange(const std::string& method, const std::string& target,
                        const std::string& extraHeaders, const std::string& body = {},
                        const std::string& host = "127.0.0.1:8765") {
        // Connection: close makes the server end the connection after this one answer.
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" +
                              extraHeaders + "Connection: close\r\n";
        // Content-Type and Content-Length are sent only with a body, so GETs carry neither.
        if (!body.empty()) {
            request +=
                "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n";
        }
        const std::string raw = test::rawExchange(port(), request + "\r\n" + body);
        HttpAnswer answer;
        // Characters 9 to 11 of "HTTP/1.1 200 OK" are the status code. An answer of 12 characters
        // or fewer leaves status at 0.
        if (raw.size() > 12) {
            answer.status = std::stoi(raw.substr(9, 3));
        }
        const auto split = raw.find("\r\n\r\n");
        // Two of the four terminator bytes are kept, so the last header ends with CRLF for
        // header().
        answer.headers = raw.substr(0, split + 2);
        // With no blank line there is no body, and body stays empty.
        answer.body = split == std::string::npos ? "" : raw.substr(split + 4);
        return answer;
    }

    HttpAnswer post(const boost::json::object& message, const std::string& extraHeaders = "",
                    const std::string& host = "127.0.0.1:8765") {
        return exchange("POST", "/pair", extraHeaders, boost::json::serialize(message), host);
    }

    /// The device secret a successful pairing hands to the page.
    static std::string secretFrom(const HttpAnswer& answer) {
        const auto parsed = boost::json::parse(answer.body).as_object();
        const auto* secret = parsed.if_contains("secret");
        // Empty when the answer has no string "secret", as on a refusal.
        return secret != nullptr && secret->is_string() ? std::string(secret->as_string()) : "";
    }

    static std::string errorOf(const HttpAnswer& answer) {
        // Throws if the body is not JSON or has no string "error".
        return std::string(boost::json::parse(answer.body).at("error").as_string());
    }

    bool socketAdmitted(const std::optional<std::string>& secret, const std::string& target = "/",
                        const std::optional<std::string>& cookie = std::nullopt) {
        test::WsTestClient client(port(), {.host = "127.0.0.1:8765",
                                           .target = target,
                                           .origin = std::string(kOrigin),
                                           .cookie = cookie,
                                           .secret = secret});
        // Connecting alone is not enough: a refused client may complete the handshake, so
        // admission is proven only by the first sync message.
        return client.connected() && client.readType("sync").has_value();
    }

    // Same scheme, host and port as the Host header, so requests carrying it count as coming from
    // the page itself.
    static constexpr const char* kOrigin = "http://127.0.0.1:8765";
    const std::string fromPage = std::string("Origin: ") + kOrigin + "\r\n";
};

TEST_F(PairingEndpointTest, ATypedCodeGivesThisPageItsOwnCredential) {
    EXPECT_FALSE(socketAdmitted(std::nullopt)) << "an unpaired local browser is refused";
    const auto code = codes.issue();
    // The User-Agent is expected to yield the stored device name "Chrome on Android".
    const auto answer =
        post({{"code", code.digits}},
             fromPage + "User-Agent: Mozilla/5.0 (Linux; Android 14) Chrome/120.0 Mobile\r\n");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.header("Cache-Control"), "no-store");
    EXPECT_EQ(answer.header("Set-Cookie"), std::nullopt)
        << "no credential a browser sends elsewhere";
    EXPECT_EQ(boost::json::parse(answer.body).at("deviceName").as_string(), "Chrome on Android");
    const std::string secret = secretFrom(answer);
    EXPECT_EQ(secret.size(), 43U);
    ASSERT_EQ(devices.list().size(), 1U);
    // A local pairing records the peer address and the page's origin with the device.
    EXPECT_EQ(devices.list().front().address, "127.0.0.1");
    EXPECT_EQ(devices.list().front().origin, kOrigin);

    EXPECT_TRUE(socketAdmitted(secret));
    EXPECT_FALSE(socketAdmitted(std::string("made-up")));
    // A cookie holding the real secret still does not admit, so only the page-held secret counts.
    EXPECT_FALSE(socketAdmitted(std::nullopt, "/", "quindle_device=" + secret))
        << "cookies never admit";
    {
        // The handshake names the protocol, never the entry that carried the secret.
        test::WsTestClient client(
            port(), {.host = "127.0.0.1:8765", .origin = std::string(kOrigin), .secret = secret});
        ASSERT_TRUE(client.connected());
        EXPECT_EQ(client.handshakeResponse()[boost::beast::http::field::sec_websocket_protocol],
                  "quindle.v1");
    }
    {
        // The same secret offered by a page of another port of this host.
        test::WsTestClient client(port(), {.host = "127.0.0.1:8765",
                                           .origin = std::string("http://127.0.0.1:9000"),
                                           .secret = secret});
        EXPECT_FALSE(client.connected() && client.readType("sync").has_value());
    }

    const auto status = exchange("GET", "/pair/status", "X-Quindle-Device: " + secret + "\r\n");
    EXPECT_EQ(status.header("Cache-Control"), "no-store");
    const auto fields = boost::json::parse(status.body).as_object();
    EXPECT_TRUE(fields.at("paired").as_bool());
    EXPECT_TRUE(fields.at("admitted").as_bool());
    // Without the device header the same status answer reports admitted as false.
    EXPECT_FALSE(
        boost::json::parse(exchange("GET", "/pair/status", "").body).at("admitted").as_bool());
}

TEST_F(PairingEndpointTest, TheQRLinkPairsOnceAndNeverCountsAsAWrongCode) {
    const auto code = codes.issue();
    // Someone else on the network used up every try they had.
    const std::string wrong = code.digits == "123456" ? "654321" : "123456";
    for (int i = 0; i < 5; ++i) {
        (void)post({{"code", wrong}}, fromPage);
        clock.advance(std::chrono::seconds(10));  // more than each growing delay
    }
    // After five wrong tries the right code is refused too, as locked out.
    EXPECT_EQ(errorOf(post({{"code", code.digits}}, fromPage)),
              describe({PairingCodes::Outcome::lockedOut, {}}));
    const auto answer =
        exchange("POST", "/pair/redeem", fromPage,
                 boost::json::serialize(boost::json::object{{"secret", code.linkSecret}}));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_TRUE(socketAdmitted(secretFrom(answer)));
    const auto again =
        exchange("POST", "/pair/redeem", fromPage,
                 boost::json::serialize(boost::json::object{{"secret", code.linkSecret}}));
    // A link secret works once; a second redemption is 403 and an empty object is 400.
    EXPECT_EQ(again.status, 403);
    EXPECT_EQ(exchange("POST", "/pair/redeem", fromPage, "{}").status, 400);
}

TEST_F(PairingEndpointTest, TheTokenIsExchangedForADeviceCredential) {
    setValidToken("good");
    const auto refused = post({{"token", "bad"}}, "", "tunnel.example.test");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(errorOf(refused), "Invalid or expired access token.");
    EXPECT_EQ(secretFrom(refused), "");

    const auto answer =
        post({{"token", "good"}}, "Cf-Connecting-Ip: 198.51.100.7\r\nX-Forwarded-Proto: https\r\n",
             "tunnel.example.test");
    ASSERT_EQ(answer.status, 200) << answer.body;
    ASSERT_EQ(devices.list().size(), 1U);
    EXPECT_EQ(devices.list().front().address, "198.51.100.7 via the tunnel");
    EXPECT_EQ(devices.list().front().origin, "https://tunnel.example.test");
    test::WsTestClient client(port(), {.host = "tunnel.example.test",
                                       .origin = std::string("https://tunnel.example.test"),
                                       .secret = secretFrom(answer)});
    EXPECT_TRUE(client.connected() && client.readType("sync").has_value());
}

TEST_F(PairingEndpointTest, WrongExpiredForeignAndRelayedCodesAreRefused) {
    const auto code = codes.issue();
    // Through the tunnel a code is refused without being used up.
    const auto relayed =
        post({{"code", code.digits}}, "Cf-Connecting-Ip: 198.51.100.7\r\n", "tunnel.example.test");
    EXPECT_EQ(relayed.status, 403);
    // Another site cannot pair its visitor's browser.
    EXPECT_EQ(post({{"code", code.digits}}, "Origin: http://evil.example\r\n").status, 403);
    EXPECT_EQ(post({{"nothing", "here"}}).status, 400);
    // A body that is not JSON is a bad request, as is a JSON object without a code.
    EXPECT_EQ(exchange("POST", "/pair", "", "{not json").status, 400);
    EXPECT_EQ(post({{"code", code.digits}}).status, 200);

    const auto expiring = codes.issue();
    // Advancing by exactly kLifetime is enough to expire the code.
    clock.advance(PairingCodes::kLifetime);
    const auto expired = post({{"code", expiring.digits}});
    EXPECT_EQ(expired.status, 403);
    EXPECT_EQ(errorOf(expired), describe({PairingCodes::Outcome::expired, {}}));
}

// The older version's cookie is traded once for a page-held secret, and the cookie cleared.
TEST(PairingMigrationTest, ACookieOfTheOlderVersionIsTradedOnceAndCleared) {
    namespace http = boost::beast::http;
    test::TempDir dir;
    test::ManualClock clock;
    const auto now = std::to_string(unixSeconds(clock.now()));
    // The file holds one device whose stored credential is the hash of the cookie value sent
    // below, with owner-only permissions.
    test::writeFile(dir / "devices.json",
                    "{\"devices\":[{\"id\":\"OLD\",\"name\":\"Pixel\",\"secretHash\":\"" +
                        sha256Hex("cookie-secret") + "\",\"created\":" + now +
                        ",\"lastSeen\":" + now + ",\"address\":\"127.0.0.1\"}]}",
                    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    PairedDevices devices(dir / "devices.json", clock, systemParts.random());
    PairingCodes codes(clock, systemParts.random());
    // The token check always fails, so only the cookie can identify the device.
    AccessControl access(
        devices, codes, [](std::optional<std::string_view>) { return false; }, true, clock);
    const auto peer = boost::asio::ip::make_address("127.0.0.1");
    auto migrate = [&](std::optional<std::string> origin) {
        http::request<http::string_body> request(http::verb::post, "/pair/migrate", 11);
        request.set(http::field::host, "127.0.0.1:8765");
        // The device cookie sits among other cookies, so it must be picked out by name.
        request.set(http::field::cookie, "theme=dark; quindle_device=cookie-secret");
        if (origin) {
            request.set(http::field::origin, *origin);
        }
        // describePeer turns the request and the loopback peer into the description
        // respondToPairing needs.
        return respondToPairing(request, describePeer(request, peer), &access);
    };
    // The expected Set-Cookie that empties the old cookie and expires it at once.
    const std::string cleared = "quindle_device=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";

    // Without an Origin, or from another site, the trade is refused and the cookie credential
    // stays in place.
    EXPECT_EQ(migrate(std::nullopt).result(), http::status::forbidden)
        << "only the page itself may ask";
    EXPECT_EQ(migrate("http://evil.example").result(), http::status::forbidden);
    ASSERT_TRUE(devices.find("OLD"));
    EXPECT_TRUE(devices.find("OLD")->hasCookieCredential());

    const auto answer = migrate("http://127.0.0.1:8765");
    ASSERT_EQ(answer.result(), http::status::ok) << answer.body();
    EXPECT_EQ(answer[http::field::set_cookie], cleared);
    EXPECT_EQ(answer[http::field::cache_control], "no-store");
    const std::string secret(boost::json::parse(answer.body()).at("secret").as_string());
    ASSERT_TRUE(devices.find("OLD"));
    EXPECT_EQ(devices.find("OLD")->origin, "http://127.0.0.1:8765");
    // The new secret admits the page and maps to the existing entry, so the device keeps its name
    // and id.
    const auto admitted =
        access.admit({"127.0.0.1:8765", "/", peer, secret, "http://127.0.0.1:8765", "127.0.0.1"});
    ASSERT_TRUE(admitted);
    EXPECT_EQ(admitted->deviceId, "OLD") << "the same device entry, name and id";

    // A second trade is refused, yet the answer still clears the cookie.
    const auto again = migrate("http://127.0.0.1:8765");
    EXPECT_EQ(again.result(), http::status::forbidden);
    EXPECT_EQ(again[http::field::set_cookie], cleared);
}

TEST_F(PairingEndpointTest, ThePairingPageIsServedToAnyoneAndNeverCached) {
    // Reached through the tunnel host with a code in the query, the page is still served, never
    // stored, and refused framing.
    const auto page = exchange("GET", "/pair?code=123456", "", "", "tunnel.example.test");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Cache-Control"), "no-store");
    EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
    EXPECT_NE(page.body.find("Pair this device"), std::string::npos);
    EXPECT_NE(page.body.find("another address"), std::string::npos) << "the per-address note";
}

}  // namespace
}  // namespace quindle
