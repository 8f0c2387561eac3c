#include <gtest/gtest.h>

#include "ServerFixture.h"
#include "server/Admission.h"

namespace quindle {
namespace {

using boost::asio::ip::make_address;

TEST(AdmissionRulesTest, LocalHostNames) {
    const std::pair<const char*, bool> table[] = {
        {"localhost:8765", true},       {"LOCALHOST", true},
        {"127.0.0.1:8765", true},       {"10.0.0.7:8765", true},
        {"192.168.1.20", true},         {"192.168.1.20:8765", true},
        {"172.16.0.5:8765", false},     {"[::1]:8765", false},
        {"example.com", false},         {"localhost.example.com", false},
        {"evil-localhost:8765", false}, {"10.0.0.7.example.com", false},
        {"192.168.1", false},           {"192.168.1.300", false},
        {"", false},
    };
    for (const auto& [host, local] : table) {
        EXPECT_EQ(isLocalHostName(host), local) << host;
    }
}

TEST(AdmissionRulesTest, LocalPeers) {
    for (const char* peer : {"127.0.0.1", "10.1.2.3", "172.16.0.1", "172.31.255.255",
                             "192.168.0.9", "169.254.1.1", "::1", "fe80::1", "fd00::5",
                             "::ffff:192.168.1.2"}) {
        EXPECT_TRUE(isLocalPeer(make_address(peer))) << peer;
    }
    for (const char* peer : {"8.8.8.8", "172.32.0.1", "100.64.0.1", "2001:db8::1", "::ffff:8.8.8.8"}) {
        EXPECT_FALSE(isLocalPeer(make_address(peer))) << peer;
    }
}

TEST(AdmissionRulesTest, TokenFromTarget) {
    const std::pair<const char*, std::optional<std::string>> table[] = {
        {"/", std::nullopt},
        {"/?t=", std::nullopt},
        {"/?t", std::nullopt},
        {"/?x=1&t=abc&t=def", "def"},
        {"/?t=abc&&t=", "abc"},
        {"/?t=a=b", "a=b"},
        {"/path?T=abc", std::nullopt},
        {"/?t=a%20b", "a%20b"},
        {"/?tt=abc&t=x", "x"},
    };
    for (const auto& [target, token] : table) {
        EXPECT_EQ(tokenFromTarget(target), token) << target;
    }
}

TEST(AdmissionRulesTest, TunnelRequestsFromLoopbackStillNeedTheToken) {
    const auto loopback = make_address("127.0.0.1");
    const auto remote = make_address("203.0.113.9");
    TokenValidator onlyGood = [](std::optional<std::string_view> t) { return t && *t == "good"; };
    EXPECT_TRUE(isAdmitted("localhost:8765", "/", loopback, onlyGood));
    EXPECT_FALSE(isAdmitted("quiet-river.example.test", "/", loopback, onlyGood));
    EXPECT_TRUE(isAdmitted("quiet-river.example.test", "/?t=good", loopback, onlyGood));
    // A local-looking Host from a peer outside the local network is not trusted.
    EXPECT_FALSE(isAdmitted("192.168.1.20:8765", "/", remote, onlyGood));
    EXPECT_FALSE(isAdmitted(std::nullopt, "/?t=bad", loopback, onlyGood));
}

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
        std::optional<std::string_view> o;
        if (origin) {
            o = *origin;
        }
        EXPECT_EQ(isSameOrigin(o, host), same) << origin.value_or("(none)") << " vs " << host;
    }
}

class FrontDoorTest : public test::ServerFixture {
protected:
    std::string get(const std::string& host, const std::string& target = "/",
                    const std::string& method = "GET") {
        return test::rawExchange(port(), method + " " + target + " HTTP/1.1\r\nHost: " + host +
                                             "\r\nConnection: close\r\n\r\n");
    }
    static std::string statusLine(const std::string& response) {
        return response.substr(0, response.find("\r\n"));
    }
};

TEST_F(FrontDoorTest, PageForLocalOrTokenRequestsAccessDeniedOtherwise) {
    validToken = "good";
    for (const auto& [host, target, method] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"192.168.1.20:8765", "/", "GET"},
             {"localhost", "/favicon.ico", "GET"},
             {"127.0.0.1", "/anything", "POST"},
             {"127.0.0.1", "/?t=whatever", "GET"},
             {"tunnel.example.test", "/?t=good", "GET"}}) {
        const auto response = get(host, target, method);
        EXPECT_EQ(statusLine(response), "HTTP/1.1 200 OK") << host << target;
        EXPECT_NE(response.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
        EXPECT_NE(response.find("Cache-Control: no-cache\r\n"), std::string::npos);
    }
    for (const std::string target : {"/", "/?t=bad", "/?t=GOOD"}) {
        const auto response = get("tunnel.example.test", target);
        EXPECT_EQ(statusLine(response), "HTTP/1.1 403 Forbidden") << target;
        EXPECT_NE(response.find("Access Denied"), std::string::npos);
    }
}

TEST_F(FrontDoorTest, PipelinedRequestsAreAnsweredInOrder) {
    const std::string request1 = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string request2 = "GET / HTTP/1.1\r\nHost: tunnel.example.test\r\nConnection: close\r\n\r\n";
    const auto response = test::rawExchange(port(), request1 + request2);
    const auto ok = response.find("HTTP/1.1 200 OK");
    const auto denied = response.find("HTTP/1.1 403 Forbidden");
    ASSERT_NE(ok, std::string::npos);
    ASSERT_NE(denied, std::string::npos);
    EXPECT_LT(ok, denied);
}

TEST_F(FrontDoorTest, MalformedAndOversizedRequestsAreRefusedAndClosed) {
    EXPECT_EQ(statusLine(test::rawExchange(port(), "BLAH\r\n\r\n")), "HTTP/1.1 400 Bad Request");
    const std::string huge = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n";
    EXPECT_EQ(statusLine(test::rawExchange(port(), huge)),
              "HTTP/1.1 431 Request Header Fields Too Large");
}

TEST_F(FrontDoorTest, WebSocketUpgradeAdmission) {
    validToken = "good";
    test::WsTestClient local(port(), {.host = "localhost:8765", .target = "/", .origin = std::nullopt});
    EXPECT_TRUE(local.connected());

    test::WsTestClient foreign(port(), {.host = "172.16.0.5:8765", .target = "/", .origin = std::nullopt});
    EXPECT_FALSE(foreign.connected());
    EXPECT_EQ(foreign.handshakeResponse().result_int(), 403);

    test::WsTestClient withToken(port(), {.host = "172.16.0.5:8765", .target = "/?t=good", .origin = std::nullopt});
    EXPECT_TRUE(withToken.connected());

    validToken = "newer";  // the old token has been replaced (or has expired)
    test::WsTestClient stale(port(), {.host = "tunnel.example.test", .target = "/?t=good", .origin = std::nullopt});
    EXPECT_FALSE(stale.connected());

    test::WsTestClient crossSite(port(), {.host = "localhost:8765", .target = "/",
                                          .origin = std::string("http://evil.example")});
    EXPECT_FALSE(crossSite.connected());
    EXPECT_EQ(crossSite.handshakeResponse().result_int(), 403);

    test::WsTestClient sameSite(port(), {.host = "localhost:8765", .target = "/",
                                         .origin = std::string("http://localhost:8765")});
    EXPECT_TRUE(sameSite.connected());
}

}  // namespace
}  // namespace quindle
