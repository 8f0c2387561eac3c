#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "ManualClock.h"
#include "RemoteTestSupport.h"
#include "SystemParts.h"
#include "platform/AsioMainQueue.h"
#include "remote/AccessToken.h"
#include "remote/TunnelService.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using namespace std::chrono_literals;

/// Hands out scripted bytes, then repeats the last one.
class ScriptedRandom : public SecureRandom {
  public:
    explicit ScriptedRandom(std::deque<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    void fill(std::span<std::uint8_t> out) override {
        for (auto& b : out) {
            if (bytes_.size() > 1) {
                b = bytes_.front();
                bytes_.pop_front();
            } else {
                b = bytes_.front();
            }
        }
    }

  private:
    std::deque<std::uint8_t> bytes_;
};

TEST(AccessTokenTest, TokensHave32AlphabetCharactersAndVary) {
    std::set<std::string> seen;
    std::set<char> characters;
    for (int i = 0; i < 200; ++i) {
        const std::string token = generateAccessToken(systemParts.random());
        ASSERT_EQ(token.size(), 32U);
        for (char c : token) {
            ASSERT_NE(kAccessTokenAlphabet.find(c), std::string_view::npos) << c;
            characters.insert(c);
        }
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 200U);
    EXPECT_EQ(characters.size(), 62U);  // 6,400 draws reach every character
}

TEST(AccessTokenTest, BytesThatWouldBiasTheDrawAreSkipped) {
    // 248..255 would favour the first eight characters under a plain modulo; they are redrawn.
    std::deque<std::uint8_t> bytes{248, 255, 0, 250, 61, 62, 247};
    ScriptedRandom random(bytes);
    const std::string token = generateAccessToken(random);
    EXPECT_EQ(token.substr(0, 4), "a9a9");
    EXPECT_EQ(token.substr(4), std::string(28, '9'));  // 247 % 62 == 61
}

TEST(AccessTokenTest, ConstantTimeEqualsComparesWholeStrings) {
    EXPECT_TRUE(constantTimeEquals("abc", "abc"));
    EXPECT_TRUE(constantTimeEquals("", ""));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(constantTimeEquals("abc", "ab"));
    EXPECT_FALSE(constantTimeEquals("abc", "ABC"));
}

class TunnelTokenTest : public ::testing::Test {
  protected:
    std::string regenerate() {
        service.regenerateToken();
        queue.poll();
        return *service.currentToken();
    }
    AsioMainQueue queue;
    test::ManualClock clock;
    TunnelService service{queue, test::tunnelSetup(systemParts), clock, systemParts.random()};
};

TEST_F(TunnelTokenTest, BeforeAnyTokenEverythingIsRejected) {
    EXPECT_FALSE(service.currentToken());
    EXPECT_FALSE(service.tokenExpiry());
    EXPECT_FALSE(service.validateToken(std::nullopt));
    EXPECT_FALSE(service.validateToken(""));
    EXPECT_FALSE(service.validateToken(std::string(32, 'a')));
}

TEST_F(TunnelTokenTest, TokenIsPublishedOnTheMainQueue) {
    service.regenerateToken();
    EXPECT_FALSE(service.currentToken());
    queue.poll();
    ASSERT_TRUE(service.currentToken());
    EXPECT_EQ(*service.tokenExpiry(), clock.now() + 24h);
}

TEST_F(TunnelTokenTest, OnlyTheExactTokenIsAccepted) {
    const std::string token = regenerate();
    EXPECT_TRUE(service.validateToken(token));

    std::string otherCase = token;
    for (char& c : otherCase) {
        c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                                                        : static_cast<char>(std::toupper(c));
    }
    const std::string rejected[] = {token.substr(0, 31), token + "a", otherCase, ""};
    for (const auto& candidate : rejected) {
        EXPECT_FALSE(service.validateToken(candidate)) << candidate;
    }
    EXPECT_FALSE(service.validateToken(std::nullopt));
}

TEST_F(TunnelTokenTest, ExpiryBoundary) {
    const std::string token = regenerate();
    clock.advance(86399s);
    EXPECT_TRUE(service.validateToken(token));
    clock.advance(1s);
    EXPECT_FALSE(service.validateToken(token));
    clock.advance(1s);
    EXPECT_FALSE(service.validateToken(token));
}

TEST_F(TunnelTokenTest, RegenerationReplacesTheTokenAndTheAddress) {
    const std::string first = regenerate();
    EXPECT_FALSE(service.authenticatedURL());  // no tunnel address yet

    service.setTunnelURL("https://quiet-river.example.test");
    EXPECT_EQ(service.authenticatedURL(), "https://quiet-river.example.test?t=" + first);

    clock.advance(100s);
    const std::string second = regenerate();
    EXPECT_NE(first, second);
    EXPECT_FALSE(service.validateToken(first));
    EXPECT_TRUE(service.validateToken(second));
    EXPECT_EQ(*service.tokenExpiry(), clock.now() + 24h);
    EXPECT_EQ(service.authenticatedURL(), "https://quiet-river.example.test?t=" + second);
}

}  // namespace
}  // namespace quindle
