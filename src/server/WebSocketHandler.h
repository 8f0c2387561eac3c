#pragma once

#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "server/ClientConnection.h"
#include "server/MessageContext.h"

namespace quindle {

class WebSocketServer;

/// @brief The message protocol of one WebSocket connection: the snapshot on connect, the
/// dispatch of text messages to their handlers, and unregistration on close.
///
/// Lives as long as its connection; every call comes from the connection's thread. Tasks it
/// spawns keep it alive and drop their replies once the connection is gone.
class WebSocketHandler final : public MessageContext,
                               public std::enable_shared_from_this<WebSocketHandler> {
  public:
    explicit WebSocketHandler(WebSocketServer& server);

    /// The connection is open: send the snapshot, then join the broadcast registry.
    void start(const std::shared_ptr<ClientConnection>& connection, Admission admission,
               std::string address);
    /// A control or binary frame arrived; @p opcode is its trace name ("WebSocketOpcode.ping").
    void onFrame(std::string_view opcode);
    /// One whole text message (traced as its frame, its text and its handling).
    void onText(const std::string& text);
    /// The connection has closed.
    void onClosed();

    // MessageContext
    const ServerServices& services() const override;
    ConfigManager& config() const override;
    void reply(std::string text) override;
    void reply(std::shared_ptr<const std::string> text) override;
    void sendSnapshot() override;
    void broadcastSnapshot() override;
    void log(std::string_view message) override;
    void spawn(std::function<boost::asio::awaitable<void>()> task) override;
    void spawnInOrder(std::function<boost::asio::awaitable<void>()> task) override;
    std::function<void(std::shared_ptr<const std::string>)> pushChannel() override;
    boost::asio::any_io_executor executor() override;
    const std::string& clientId() const override;
    const std::string& deviceId() const override;
    std::string actionSlotOwner() const override;
    std::string auditLabel() const override;

    /// What the sender of a message is told when a task of its handling failed.
    static constexpr const char* kTaskFailed = "Could not complete the request";

  private:
    void dispatch(const std::string& text);
    /// A task from spawn() threw: logged, then answered (see kTaskFailed).
    void taskFailed(std::exception_ptr error);
    void releaseHeld();

    WebSocketServer& server_;
    std::shared_ptr<WebSocketClient> client_;
    std::weak_ptr<ClientConnection> connection_;
    boost::asio::any_io_executor executor_;
    // Messages that arrived while a task of spawnInOrder ran; dispatched when it ends.
    std::deque<std::string> held_;
    bool holding_ = false;
};

}  // namespace quindle
