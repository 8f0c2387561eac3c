/*
 * Checks that sockets admitted by a tunnel access token or a paired device's secret are closed
 * with policy code 1008 once that credential stops being valid: the token is replaced through
 * SIGUSR1, withdrawn when remote access stops, or expires on the injected clock; a device is
 * revoked; or pairing becomes required for a socket that came in without one. The fixture builds a
 * TunnelService on a fake cloudflared script and an AccessControl that validates tokens through
 * it, and it forwards every tunnel change to that AccessControl. The server also re-checks
 * admission every 200 ms, which is how expiry is found without an event.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include "RemoteTestSupport.h"
#include "ServerFixture.h"
#include "SystemParts.h"
#include "remote/AccessToken.h"
#include "remote/HeadlessRemoteAccess.h"

namespace quindle {
namespace {

// This program's own parts of the computer: a task pool, the HTTP client, the process
// launcher and the random source (see SystemParts.h).
test::SystemParts systemParts;

using namespace std::chrono_literals;
namespace websocket = boost::beast::websocket;

/// A real server whose token comes from a real TunnelService (on an injected clock), wired
/// to the access control as the application wires them.
class RevocationTest : public test::ServerFixture {
  protected:
    // requirePairing, the tunnel and the access control are all set up before startServer, because
    // customize hands tunnelAccess to the server and it must already exist by then.
    void SetUp() override {
        requirePairing = true;
        // The fake tool is made executable so the tunnel can run it from toolLocations.
        test::writeFile(dir / "tools/cloudflared", test::fakeToolScript("one-chunk", dir.path()),
                        std::filesystem::perms::owner_all);
        TunnelSetup setup = test::tunnelSetup(systemParts);
        setup.toolLocations = {dir / "tools/cloudflared"};
        setup.localToolPath = dir / "data/bin/cloudflared";
        // Built on the fixture's queue and injected clock, so tests drive it with queue.poll,
        // runUntil and clock.advance.
        tunnel =
            std::make_unique<TunnelService>(queue, std::move(setup), clock, systemParts.random());
        // The validator dereferences tunnel, so the tunnel must outlive this access control;
        // TearDown resets the server first and then the tunnel.
        tunnelAccess = std::make_unique<AccessControl>(
            devices, codes,
            [this](std::optional<std::string_view> t) { return tunnel->validateToken(t); });
        // Every change to the tunnel notifies the access control, so a replaced or withdrawn token
        // reaches open sockets as an event.
        tunnel->addListener([this] { tunnelAccess->notifyChanged(); });
        startServer();
    }
    void TearDown() override {
        // The server goes first, because the access control it holds calls into the tunnel.
        server.reset();
        tunnel.reset();
    }
    void customize(ServerServices& services) override {
        services.access = tunnelAccess.get();
        // Expiry needs no event: the periodic re-check finds it.
        services.admissionCheckPeriod = 200ms;
    }

    // Every client arrives under the tunnel host name with the given target and optional secret,
    // and must both connect and receive its sync snapshot, so a refused client fails the test
    // here.
    std::unique_ptr<test::WsTestClient> connectWith(
        const std::string& target, std::optional<std::string> secret = std::nullopt) {
        auto client = std::make_unique<test::WsTestClient>(
            port(), test::WsClientOptions{
                        .host = "tunnel.example.test", .target = target, .secret = secret});
        EXPECT_TRUE(client->connected());
        EXPECT_TRUE(client->readType("sync"));
        return client;
    }

    /// The client is closed with 1008 and @p reason within a second.
    static void expectPolicyClose(test::WsTestClient& client, const std::string& reason) {
        // A read that ends with no message and the closed error means the server sent a close
        // frame, whose code and text are then checked.
        EXPECT_EQ(client.read(1s), std::nullopt);
        EXPECT_EQ(client.lastError(), websocket::error::closed) << client.lastError().message();
        EXPECT_EQ(client.closeReason().code, websocket::close_code::policy_error);
        // The close reason is held as a sized buffer, so it is copied into a string before it is
        // compared.
        EXPECT_EQ(
            std::string(client.closeReason().reason.data(), client.closeReason().reason.size()),
            reason);
    }

    // Declared before tunnel and tunnelAccess, so the queue they post to is destroyed after them.
    AsioMainQueue queue;
    std::unique_ptr<TunnelService> tunnel;
    std::unique_ptr<AccessControl> tunnelAccess;
};

TEST_F(RevocationTest, ATokenSocketClosesWhenSigusr1ReplacesTheToken) {
    // start() brings up the tunnel on the queue; runUntil pumps the queue until an authenticated
    // URL exists, which means a token has been issued.
    HeadlessRemoteAccess remote(queue, *tunnel, 8765, {false, false, [](std::string_view) {}});
    remote.start();
    ASSERT_TRUE(test::runUntil(queue, [&] { return tunnel->authenticatedURL().has_value(); }));
    const std::string first = *tunnel->currentToken();
    auto client = connectWith("/?t=" + first);

    ::raise(SIGUSR1);
    ASSERT_TRUE(test::runUntil(queue, [&] { return tunnel->currentToken() != first; }));
    expectPolicyClose(*client, "The access token is no longer valid");
    connectWith("/?t=" + *tunnel->currentToken());  // the new token works

    // Stopping the tunnel withdraws the token and ends what it let in.
    auto current = connectWith("/?t=" + *tunnel->currentToken());
    // poll runs the withdrawal on the queue before the test waits for the close.
    remote.stop();
    queue.poll();
    expectPolicyClose(*current, "The access token is no longer valid");
}

TEST_F(RevocationTest, ATokenSocketClosesWhenTheTokenExpires) {
    // Creates a token without starting remote access; poll lets the queue finish the change.
    tunnel->regenerateToken();
    queue.poll();
    auto client = connectWith("/?t=" + *tunnel->currentToken());
    // One second before expiry, the socket stays open across two 200 ms admission checks.
    clock.advance(kAccessTokenLifetime - 1s);
    EXPECT_TRUE(client->staysOpenWhileReading(400ms)) << "still valid a second before expiry";

    // A second client joins with the same token; one more second brings the clock to exactly
    // (kAccessTokenLifetime - 1s) + 1s = kAccessTokenLifetime, and the periodic check then closes
    // it.
    auto later = connectWith("/?t=" + *tunnel->currentToken());
    clock.advance(1s);
    expectPolicyClose(*later, "The access token is no longer valid");
}

// Only the revoked device is closed; the tablet still answers pings, and the phone's secret is
// refused at the handshake.
TEST_F(RevocationTest, APairedDeviceSocketClosesOnRevoke) {
    const auto phone = devices.pair("Phone", "192.168.1.20", "https://tunnel.example.test");
    const auto tablet = devices.pair("Tablet", "192.168.1.21", "https://tunnel.example.test");
    auto phoneClient = connectWith("/", phone.secret);
    auto tabletClient = connectWith("/", tablet.secret);
    ASSERT_TRUE(devices.revoke(phone.device.id));
    expectPolicyClose(*phoneClient, "This device is no longer paired");
    tabletClient->send(R"({"type":"ping"})");
    EXPECT_TRUE(tabletClient->readType("pong", 1s)) << "other devices stay connected";
    test::WsTestClient again(
        port(), {.host = "tunnel.example.test", .target = "/", .secret = phone.secret});
    EXPECT_FALSE(again.connected());
}

// With pairing off, a local client with no credential gets in; switching pairing on closes it with
// its own reason.
TEST_F(RevocationTest, SwitchingPairingOnClosesSocketsLetInWithoutACredential) {
    tunnelAccess->setRequirePairing(false);
    auto local = std::make_unique<test::WsTestClient>(port());  // 127.0.0.1, no credential
    ASSERT_TRUE(local->connected());
    ASSERT_TRUE(local->readType("sync"));
    tunnelAccess->setRequirePairing(true);
    expectPolicyClose(*local, "This device must be paired");
}

}  // namespace
}  // namespace quindle
