#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string>

#include "server/AccessControl.h"

namespace quindle {

/// @brief The transport under one WebSocket client: what the protocol handler needs from it.
/// send() and close() may be called from any thread; they hop to the connection's own thread.
class ClientConnection {
  public:
    virtual ~ClientConnection() = default;
    /// Queues one text frame; frames go out in the order they were queued.
    virtual void send(std::shared_ptr<const std::string> text) = 0;
    virtual void close() = 0;
    /// Ends the connection with close status 1008 (policy violation) and @p reason, after the
    /// frames already queued: the way a connection whose admission ended is closed.
    virtual void closeForPolicy(std::string reason) = 0;
    /// Ends the connection with close status 1011 (internal error) and @p reason, after the
    /// frames already queued: for a failure the connection cannot answer with a reply. A
    /// transport without close statuses simply closes.
    virtual void closeForError(std::string reason) {
        (void)reason;
        close();
    }
    /// The executor of the connection's network thread.
    virtual boost::asio::any_io_executor executor() = 0;
};

/// @brief One open WebSocket connection as the broadcast registry knows it.
struct WebSocketClient {
    std::string id;  ///< random upper-case UUID drawn when the connection starts
    std::weak_ptr<ClientConnection> connection;
    /// How it was let in, and from where (for the audit log and the re-checks).
    Admission admission;
    std::string address;

    void send(std::shared_ptr<const std::string> text) const {
        if (auto c = connection.lock()) {
            c->send(std::move(text));
        }
    }
};

}  // namespace quindle
