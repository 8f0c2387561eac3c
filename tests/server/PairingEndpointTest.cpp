#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "ServerFixture.h"

namespace quindle {
namespace {

struct HttpAnswer {
    int status = 0;
    std::string headers;
    std::string body;
    std::optional<std::string> header(const std::string& name) const {
        const auto at = headers.find("\r\n" + name + ": ");
        if (at == std::string::npos) {
            return std::nullopt;
        }
        const auto start = at + name.size() + 4;
        return headers.substr(start, headers.find("\r\n", start) - start);
    }
};

/// Pairing is required here, as it is by default.
class PairingEndpointTest : public test::ServerFixture {
  protected:
    void SetUp() override {
        requirePairing = true;
        startServer();
    }

    HttpAnswer exchange(const std::string& method, const std::string& target, const std::string& extraHeaders,
                        const std::string& body = {}, const std::string& host = "127.0.0.1:8765") {
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extraHeaders +
                              "Connection: close\r\n";
        if (!body.empty()) {
            request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        }
        const std::string raw = test::rawExchange(port(), request + "\r\n" + body);
        HttpAnswer answer;
        if (raw.size() > 12) {
            answer.status = std::stoi(raw.substr(9, 3));
        }
        const auto split = raw.find("\r\n\r\n");
        answer.headers = raw.substr(0, split + 2);
        answer.body = split == std::string::npos ? "" : raw.substr(split + 4);
        return answer;
    }

    HttpAnswer post(const boost::json::object& message, const std::string& extraHeaders = "",
                    const std::string& host = "127.0.0.1:8765") {
        return exchange("POST", "/pair", extraHeaders, boost::json::serialize(message), host);
    }

    /// The cookie a successful pairing sets, as a browser sends it back.
    static std::string cookieFrom(const HttpAnswer& answer) {
        const auto setCookie = answer.header("Set-Cookie").value_or("");
        return setCookie.substr(0, setCookie.find(';'));
    }

    bool socketAdmitted(const std::optional<std::string>& cookie, const std::string& target = "/") {
        test::WsTestClient client(port(), {.host = "127.0.0.1:8765", .target = target,
                                           .origin = std::string("http://127.0.0.1:8765"), .cookie = cookie});
        return client.connected() && client.readType("sync").has_value();
    }
};

TEST_F(PairingEndpointTest, ATypedCodeGivesThisBrowserItsOwnCredential) {
    EXPECT_FALSE(socketAdmitted(std::nullopt)) << "an unpaired local browser is refused";
    const auto code = codes.issue();
    const auto answer = post({{"code", code.digits}}, "Origin: http://127.0.0.1:8765\r\nUser-Agent: Mozilla/5.0 (Linux; Android 14) Chrome/120.0 Mobile\r\n");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.header("Cache-Control"), "no-store");
    const auto setCookie = answer.header("Set-Cookie").value_or("");
    EXPECT_EQ(setCookie.rfind("quindle_device=", 0), 0U) << setCookie;
    for (const char* attribute : {"; Path=/", "; HttpOnly", "; SameSite=Strict", "; Max-Age="}) {
        EXPECT_NE(setCookie.find(attribute), std::string::npos) << setCookie;
    }
    EXPECT_EQ(boost::json::parse(answer.body).at("deviceName").as_string(), "Chrome on Android");
    ASSERT_EQ(devices.list().size(), 1U);
    EXPECT_EQ(devices.list().front().address, "127.0.0.1");

    const std::string cookie = cookieFrom(answer);
    EXPECT_TRUE(socketAdmitted(cookie));
    EXPECT_FALSE(socketAdmitted(std::string("quindle_device=made-up")));

    const auto status = exchange("GET", "/pair/status", "Cookie: " + cookie + "\r\n");
    EXPECT_EQ(status.header("Cache-Control"), "no-store");
    const auto fields = boost::json::parse(status.body).as_object();
    EXPECT_TRUE(fields.at("paired").as_bool());
    EXPECT_TRUE(fields.at("admitted").as_bool());
    EXPECT_FALSE(boost::json::parse(exchange("GET", "/pair/status", "").body).at("admitted").as_bool());
}

TEST_F(PairingEndpointTest, TheTokenIsExchangedForADeviceCredential) {
    setValidToken("good");
    const auto refused = post({{"token", "bad"}}, "", "tunnel.example.test");
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(boost::json::parse(refused.body).at("error").as_string(), "Invalid or expired access token.");
    EXPECT_EQ(refused.header("Set-Cookie"), std::nullopt);

    const auto answer = post({{"token", "good"}},
                             "Cf-Connecting-Ip: 198.51.100.7\r\nX-Forwarded-Proto: https\r\n",
                             "tunnel.example.test");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_NE(answer.header("Set-Cookie").value_or("").find("; Secure"), std::string::npos);
    EXPECT_EQ(devices.list().front().address, "198.51.100.7 via the tunnel");
    EXPECT_TRUE(socketAdmitted(cookieFrom(answer)));
}

TEST_F(PairingEndpointTest, WrongExpiredForeignAndRelayedCodesAreRefused) {
    const auto code = codes.issue();
    // Through the tunnel a code is refused without being used up.
    const auto relayed = post({{"code", code.digits}}, "Cf-Connecting-Ip: 198.51.100.7\r\n",
                              "tunnel.example.test");
    EXPECT_EQ(relayed.status, 403);
    // Another site cannot pair its visitor's browser.
    EXPECT_EQ(post({{"code", code.digits}}, "Origin: http://evil.example\r\n").status, 403);
    EXPECT_EQ(post({{"nothing", "here"}}).status, 400);
    EXPECT_EQ(exchange("POST", "/pair", "", "{not json").status, 400);
    EXPECT_EQ(post({{"code", code.digits}}).status, 200);

    const auto expiring = codes.issue();
    clock.advance(PairingCodes::kLifetime);
    const auto expired = post({{"code", expiring.digits}});
    EXPECT_EQ(expired.status, 403);
    EXPECT_EQ(boost::json::parse(expired.body).at("error").as_string(),
              describe(PairingCodes::Outcome::expired));
}

TEST_F(PairingEndpointTest, FiveWrongCodesLockPairing) {
    const auto code = codes.issue();
    const std::string wrong = code.digits == "123456" ? "654321" : "123456";
    for (int i = 1; i < PairingCodes::kMaxWrongTries; ++i) {
        EXPECT_EQ(boost::json::parse(post({{"code", wrong}}).body).at("error").as_string(),
                  describe(PairingCodes::Outcome::wrong));
    }
    const auto locked = post({{"code", wrong}});
    EXPECT_EQ(boost::json::parse(locked.body).at("error").as_string(),
              describe(PairingCodes::Outcome::lockedOut));
    EXPECT_EQ(post({{"code", code.digits}}).status, 403) << "the shown code is withdrawn";
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(post({{"code", codes.issue().digits}}).status, 200);
}

TEST_F(PairingEndpointTest, ThePairingPageIsServedToAnyoneAndNeverCached) {
    const auto page = exchange("GET", "/pair?code=123456", "", "", "tunnel.example.test");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Cache-Control"), "no-store");
    EXPECT_EQ(page.header("X-Frame-Options"), "DENY");
    EXPECT_NE(page.body.find("Pair this device"), std::string::npos);
    EXPECT_NE(page.body.find("another address"), std::string::npos) << "the per-address note";
}

}  // namespace
}  // namespace quindle
