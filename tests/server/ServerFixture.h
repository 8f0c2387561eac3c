#pragma once

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "DeckBuilders.h"
#include "Eventually.h"
#include "ManualClock.h"
#include "TempDir.h"
#include "WsTestClient.h"
#include "model/ActionError.h"
#include "model/ConfigManager.h"
#include "platform/SecureRandom.h"
#include "server/WebSocketServer.h"

namespace quindle::test {

/// A real server on a free port with its own configuration folder and debug log.
///
/// Actions run through a small stand-in for the executor: a shell action's command names what
/// to do — "echo:<text>" yields the text, "sleep:<ms>:<text>" waits (without blocking the
/// thread) and then yields it, "fail:<text>" fails with "Execution failed: <text>", and
/// "invalid-utf8" yields bytes that are not UTF-8, as a child process may print.
class ServerFixture : public ::testing::Test {
  protected:
    void SetUp() override { startServer(); }
    void TearDown() override { server.reset(); }

    void startServer() {
        ServerServices services;
        services.config = config.get();
        services.debugLog = &debugLog;
        services.validateToken = [this](std::optional<std::string_view> token) {
            return isValidToken(token);
        };
        access.setRequirePairing(requirePairing);
        services.access = &access;
        services.executeAction = runStandIn;
        services.testAction = runStandIn;
        services.onClientCountChanged = [this](std::size_t count) { lastClientCount = count; };
        customize(services);
        server = std::make_unique<WebSocketServer>(0, std::move(services));
        server->start();
    }

    virtual void customize(ServerServices&) {}

    std::uint16_t port() const { return server->boundPort(); }

    /// test::eventually, polling often: what these tests wait for is a connection's state.
    static bool eventually(const std::function<bool()>& condition,
                           std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return test::eventually(condition, limit, std::chrono::milliseconds(2));
    }

    bool isValidToken(std::optional<std::string_view> token) {
        std::lock_guard lock(tokenMutex);
        return token && validToken && *token == *validToken;
    }
    void setValidToken(std::optional<std::string> token) {
        {
            std::lock_guard lock(tokenMutex);
            validToken = std::move(token);
        }
        access.notifyChanged();
    }

    /// A connected client whose initial snapshot has been read.
    std::unique_ptr<WsTestClient> connect() {
        auto client = std::make_unique<WsTestClient>(port());
        EXPECT_TRUE(client->connected());
        EXPECT_TRUE(client->readType("sync"));
        return client;
    }

    static boost::asio::awaitable<std::string> runStandIn(Action action) {
        const std::string command = action.command.value_or("");
        if (command.rfind("fail:", 0) == 0) {
            throw ActionError::executionFailed(command.substr(5));
        }
        if (command.rfind("sleep:", 0) == 0) {
            const auto colon = command.find(':', 6);
            boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
            timer.expires_after(std::chrono::milliseconds(std::stoi(command.substr(6, colon - 6))));
            co_await timer.async_wait(boost::asio::use_awaitable);
            co_return command.substr(colon + 1);
        }
        if (command == "invalid-utf8") {
            co_return std::string("ok\xff");
        }
        if (command.rfind("echo:", 0) == 0) {
            co_return command.substr(5);
        }
        co_return "ran " + action.name;
    }

    TempDir dir;
    boost::asio::thread_pool background{1};
    std::unique_ptr<ConfigManager> config =
        std::make_unique<ConfigManager>(dir / "config", background.get_executor());
    DebugLog debugLog{dir / "state/quindle-debug.log"};
    std::mutex tokenMutex;
    std::optional<std::string> validToken;
    /// Most suites are about the protocol, not admission: their local clients come in as
    /// with `"requirePairing": false`. The admission suites switch it on.
    bool requirePairing = false;
    test::ManualClock clock;
    std::unique_ptr<SecureRandom> random = makeSystemSecureRandom();
    PairedDevices devices{dir / "config/devices.json", clock, *random};
    PairingCodes codes{clock, *random};
    AccessControl access{
        devices, codes,
        [this](std::optional<std::string_view> token) { return isValidToken(token); }, false};
    std::atomic<std::size_t> lastClientCount{0};
    std::unique_ptr<WebSocketServer> server;
};

}  // namespace quindle::test
