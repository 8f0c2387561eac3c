#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string>

namespace quindle {

/// @brief The transport under one WebSocket client: what the protocol handler needs from it.
/// send() and close() may be called from any thread; they hop to the connection's own thread.
class ClientConnection {
public:
    virtual ~ClientConnection() = default;
    /// Queues one text frame; frames go out in the order they were queued.
    virtual void send(std::shared_ptr<const std::string> text) = 0;
    virtual void close() = 0;
    /// The executor of the connection's network thread.
    virtual boost::asio::any_io_executor executor() = 0;
};

/// @brief One open WebSocket connection as the broadcast registry knows it.
struct WebSocketClient {
    std::string id;  ///< random upper-case UUID drawn when the connection starts
    std::weak_ptr<ClientConnection> connection;

    void send(std::shared_ptr<const std::string> text) const {
        if (auto c = connection.lock()) {
            c->send(std::move(text));
        }
    }
};

}  // namespace quindle
