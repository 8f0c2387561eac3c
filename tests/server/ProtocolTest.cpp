#include <boost/json.hpp>
#include <fstream>
#include <thread>

#include "ServerFixture.h"
#include "model/JsonCodec.h"
#include "platform/AtomicFile.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

using test::shellAction;

class ProtocolTest : public test::ServerFixture {
  protected:
    void addActions(std::vector<Action> actions) {
        auto profiles = config->loadProfiles();
        for (auto& a : actions) {
            profiles[0].actions.push_back(std::move(a));
        }
        config->saveProfiles(profiles);
    }
};

TEST_F(ProtocolTest, SnapshotComesFirstAndHoldsTheDefaultDeck) {
    test::WsTestClient client(port());
    ASSERT_TRUE(client.connected());
    const auto first = client.read();
    ASSERT_TRUE(first);
    const auto snapshot = json::parse(*first).as_object();
    EXPECT_EQ(snapshot.at("type"), "sync");
    const auto profiles = snapshot.at("profiles").as_array();
    ASSERT_EQ(profiles.size(), 1U);
    EXPECT_EQ(profileFromJson(profiles[0]).id, "default");
    EXPECT_EQ(profileFromJson(profiles[0]).actions.size(), 7U);

    client.send(R"({"type":"getConfig"})");
    EXPECT_EQ(client.read(), first);
}

TEST_F(ProtocolTest, PingAtFrameAndMessageLevel) {
    auto client = connect();
    client->ping("abc");
    client->send(R"({"type":"ping"})");
    EXPECT_EQ(client->read(), R"({"type":"pong","success":true,"message":"pong"})");
    EXPECT_EQ(client->lastPong(), "abc");  // the pong frame came before the reply
}

TEST_F(ProtocolTest, MalformedAndUnknownMessages) {
    auto client = connect();
    const std::pair<std::string, std::string> table[] = {
        {"[1,2]", R"({"type":"error","success":false,"message":"Invalid message"})"},
        {R"("ping")", R"({"type":"error","success":false,"message":"Invalid message"})"},
        {"not json", R"({"type":"error","success":false,"message":"Invalid message"})"},
        {R"({"type":7})", R"({"type":"error","success":false,"message":"Invalid message"})"},
        {R"({"kind":"ping"})", R"({"type":"error","success":false,"message":"Invalid message"})"},
        {R"({"type":"Ping"})",
         R"({"type":"error","success":false,"message":"Unknown type: Ping"})"},
        // A value placed into a fixed reply cannot break the reply's JSON.
        {R"({"type":"a\"b\\c"})",
         R"({"type":"error","success":false,"message":"Unknown type: a\"b\\c"})"},
        {R"({"type":"execute"})",
         R"({"type":"error","success":false,"message":"Missing actionId"})"},
        {R"({"type":"execute","actionId":7})",
         R"({"type":"error","success":false,"message":"Missing actionId"})"},
        {R"({"type":"execute","actionId":"nope"})",
         R"({"type":"error","success":false,"message":"Action not found: nope"})"},
    };
    for (const auto& [request, expected] : table) {
        client->send(request);
        const auto reply = client->read();
        ASSERT_TRUE(reply) << request;
        EXPECT_EQ(*reply, expected) << request;
        EXPECT_NO_THROW(json::parse(*reply));
    }
}

TEST_F(ProtocolTest, ExecuteRepliesWithTheResultCutAt500Characters) {
    // 499 two-byte characters, then a thumbs-up with a skin tone (two code points, one
    // character), then more: the cut falls right after the whole thumbs-up.
    std::string kept;
    for (int i = 0; i < 499; ++i) {
        kept += "\xC3\xA9";  // é
    }
    kept += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";
    const std::string result = kept + std::string(100, 'y');
    addActions({shellAction("long", "echo:" + result), shellAction("bad", "fail:it \"broke\""),
                shellAction("bytes", "invalid-utf8")});
    auto client = connect();

    client->send(R"({"type":"execute","actionId":"long"})");
    auto reply = json::parse(*client->read()).as_object();
    EXPECT_EQ(reply.at("type"), "result");
    EXPECT_EQ(reply.at("actionId"), "long");
    EXPECT_EQ(reply.at("success"), true);
    EXPECT_EQ(reply.at("message").as_string(), kept);

    client->send(R"({"type":"execute","actionId":"bad"})");
    reply = json::parse(*client->read()).as_object();
    EXPECT_EQ(reply.at("success"), false);
    EXPECT_EQ(reply.at("message"), "Execution failed: it \"broke\"");

    // Output that is not UTF-8 still gives a valid reply.
    client->send(R"({"type":"execute","actionId":"bytes"})");
    reply = json::parse(*client->read()).as_object();
    EXPECT_EQ(reply.at("message"), "ok\xEF\xBF\xBD");
}

TEST_F(ProtocolTest, ASlowActionDoesNotHoldBackAFastOne) {
    addActions({shellAction("slow", "sleep:400:slow done"), shellAction("fast", "echo:fast done")});
    auto client = connect();
    client->send(R"({"type":"execute","actionId":"slow"})");
    client->send(R"({"type":"execute","actionId":"fast"})");
    client->send(R"({"type":"ping"})");
    EXPECT_EQ(json::parse(*client->read()).at("message"), "fast done");
    EXPECT_EQ(json::parse(*client->read()).at("type"), "pong");
    EXPECT_EQ(json::parse(*client->read()).at("message"), "slow done");
}

TEST_F(ProtocolTest, OversizedMessageClosesOnlyThatConnectionWith1009) {
    auto big = connect();
    auto other = connect();
    big->send(R"({"type":"ping","pad":")" + std::string(256 * 1024, 'a') + "\"}");
    EXPECT_FALSE(big->read());
    EXPECT_EQ(big->closeReason().code, boost::beast::websocket::close_code::too_big);

    // A message just under the limit is fine, and the other client is unaffected.
    other->send(R"({"type":"ping","pad":")" + std::string(250 * 1024, 'a') + "\"}");
    EXPECT_EQ(json::parse(*other->read()).at("type"), "pong");
}

TEST_F(ProtocolTest, RegistryFollowsConnectionsAndDebugLogTracesMessages) {
    {
        auto a = connect();
        auto b = connect();
        a->send(R"({"type":"ping"})");
        ASSERT_TRUE(a->read());
        // A client is registered just after its snapshot is queued, on its own network thread:
        // b may have read its snapshot, and a its answer, before that.
        EXPECT_TRUE(eventually([&] { return server->clientCount() == 2U; }));
        // The report is made after registration, from the connection's thread.
        EXPECT_TRUE(eventually([&] { return lastClientCount == 2U; }));
        a->close();
    }
    EXPECT_TRUE(eventually([&] { return server->clientCount() == 0U; }));
    EXPECT_TRUE(eventually([&] { return lastClientCount == 0U; }));

    std::string log;
    debugLog.flush();
    ASSERT_FALSE(readWholeFile(debugLog.path(), log));
    EXPECT_NE(log.find("WebSocket handler added - new client connected\n"), std::string::npos);
    EXPECT_NE(log.find("channelRead: opcode=WebSocketOpcode.text\n"), std::string::npos);
    EXPECT_NE(log.find("Received text: {\"type\":\"ping\"}\n"), std::string::npos);
    EXPECT_NE(log.find("handleMessage: {\"type\":\"ping\"}\n"), std::string::npos);
    // "2025-03-01 14:05:09 +0000: message"
    EXPECT_EQ(log.substr(19, 9), " +0000: W") << log.substr(0, 40);
}

class IdleConnectionTest : public test::ServerFixture {
  protected:
    void customize(ServerServices& services) override { services.idleCheckPeriod = 200ms; }

    bool waitForClientCount(std::size_t count) {
        return eventually([&] { return server->clientCount() == count; });
    }
};

TEST_F(IdleConnectionTest, SilentClientsAreDroppedWhileClientsThatTalkOrAnswerPingsStay) {
    auto silent = connect();  // neither sends nor reads, so it never answers a ping
    auto answering = connect();
    auto talking = connect();
    ASSERT_TRUE(waitForClientCount(3));

    // Over several periods: the silent client is dropped; the one answering pings (as a browser
    // does while a phone shows the deck) and the one sending messages are kept.
    bool answeringStayedOpen = false;
    std::thread reader([&] { answeringStayedOpen = answering->staysOpenWhileReading(1000ms); });
    // The talking client keeps going past the reader's end: silent, it would be dropped too.
    for (int i = 0; i < 20; ++i) {
        talking->send(R"({"type":"ping"})");
        const bool answered = talking->readType("pong").has_value();
        EXPECT_TRUE(answered) << "round " << i;
        if (!answered) {
            break;  // the reader still has to be joined
        }
        std::this_thread::sleep_for(60ms);  // the pace of a talking client, not a wait
    }
    reader.join();
    EXPECT_TRUE(answeringStayedOpen);
    talking->send(R"({"type":"ping"})");
    EXPECT_TRUE(talking->readType("pong"));
    EXPECT_TRUE(waitForClientCount(1));  // the answering client has closed since
}

}  // namespace
}  // namespace quindle
