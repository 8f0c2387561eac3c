// A message whose handling fails inside a task still gets an answer: an error reply, or, when
// not even that can be sent, a close with status 1011 instead of a phone left waiting.
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <stdexcept>

#include "CapturedLog.h"
#include "ServerFixture.h"
#include "server/Replies.h"
#include "server/WebSocketHandler.h"

namespace quindle {
namespace {

namespace json = boost::json;
using test::buttonAt;
using test::makeProfile;
using test::shellAction;

/// The stand-in executor throws what the action's command names, past the handler's own
/// catch of std::exception: an int ("int"), or nothing at all (the action runs).
class TaskFailureTest : public test::ServerFixture {
  protected:
    void customize(ServerServices& services) override {
        services.executeAction = [](Action action) -> boost::asio::awaitable<std::string> {
            if (action.command == "int") {
                throw 7;
            }
            co_return "ran";
        };
    }
};

TEST_F(TaskFailureTest, AFailedTaskIsAnsweredAndTheConnectionGoesOn) {
    config->saveProfiles({makeProfile("p", {shellAction("boom", "int"), shellAction("ok", "")},
                                      {buttonAt("b1", 0, "boom"), buttonAt("b2", 1, "ok")})});
    auto client = connect();
    test::captureLog();
    client->send(R"({"type":"execute","actionId":"boom"})");
    EXPECT_EQ(client->read(), errorReply(WebSocketHandler::kTaskFailed));
    EXPECT_NE(test::capturedLog().find("WebSocket: task failed\n"), std::string::npos);
    // The failed task released its action slot and the connection still answers.
    client->send(R"({"type":"execute","actionId":"ok"})");
    const auto next = client->readType("result");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->at("message"), "ran");
}

/// A transport whose sends fail once armed, recording how it was closed.
class BrokenConnection final : public ClientConnection {
  public:
    explicit BrokenConnection(boost::asio::io_context& context) : context_(context) {}
    void send(std::shared_ptr<const std::string> text) override {
        if (failSends) {
            throw std::runtime_error("send failed");
        }
        sent.push_back(*text);
    }
    void close() override { closed = true; }
    void closeForPolicy(std::string reason) override { policyReason = std::move(reason); }
    void closeForError(std::string reason) override { errorReason = std::move(reason); }
    boost::asio::any_io_executor executor() override { return context_.get_executor(); }

    bool failSends = false;
    std::vector<std::string> sent;
    bool closed = false;
    std::optional<std::string> policyReason;
    std::optional<std::string> errorReason;

  private:
    boost::asio::io_context& context_;
};

TEST_F(TaskFailureTest, ATaskWhoseAnswerCannotBeSentClosesWith1011) {
    boost::asio::io_context context;
    auto connection = std::make_shared<BrokenConnection>(context);
    auto handler = std::make_shared<WebSocketHandler>(*server);
    handler->start(connection, Admission{}, "127.0.0.1");
    ASSERT_EQ(connection->sent.size(), 1U) << "the snapshot";

    const auto failing = []() -> boost::asio::awaitable<void> {
        throw std::runtime_error("disk on fire");
        co_return;
    };
    handler->spawn(failing);
    context.run();
    ASSERT_EQ(connection->sent.size(), 2U);
    EXPECT_EQ(connection->sent[1],
              errorReply(std::string(WebSocketHandler::kTaskFailed) + ": disk on fire"));
    EXPECT_FALSE(connection->errorReason);

    connection->failSends = true;
    handler->spawn(failing);
    context.restart();
    context.run();
    EXPECT_EQ(connection->errorReason, WebSocketHandler::kTaskFailed);
    EXPECT_FALSE(connection->closed || connection->policyReason);
    handler->onClosed();
}

}  // namespace
}  // namespace quindle
