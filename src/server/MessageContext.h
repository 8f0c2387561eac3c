#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/ServerServices.h"

namespace quindle {

/// @brief What a message handler may do on the connection a message came in on.
/// Used on the connection's thread; reply() and broadcastSnapshot() may also be called from
/// tasks started with spawn(), which run there too.
class MessageContext {
  public:
    virtual ~MessageContext() = default;

    virtual const ServerServices& services() const = 0;
    virtual ConfigManager& config() const = 0;
    /// Queues one text frame to the sender. A reply after the connection closed is dropped.
    virtual void reply(std::string text) = 0;
    /// The same for a reply prepared once and shared (a fixed text).
    virtual void reply(std::shared_ptr<const std::string> text) = 0;
    /// Sends the current configuration snapshot to the sender.
    virtual void sendSnapshot() = 0;
    /// Sends the current snapshot to every registered client, the sender included.
    virtual void broadcastSnapshot() = 0;
    /// Appends a line to the debug log.
    virtual void log(std::string_view message) = 0;
    /// Runs @p task on the connection's thread; the message handling continues without it.
    virtual void spawn(std::function<boost::asio::awaitable<void>()> task) = 0;
    /// Runs @p task on the connection's thread and holds this connection's later messages
    /// until it has finished, so their replies keep their order. Other connections go on.
    virtual void spawnInOrder(std::function<boost::asio::awaitable<void>()> task) = 0;
    /// Sends to this connection from any thread while it is open, and drops what comes after
    /// it closed: for messages pushed later, outside any handler (live states).
    virtual std::function<void(std::shared_ptr<const std::string>)> pushChannel() { return {}; }
    /// The executor of the connection's thread.
    virtual boost::asio::any_io_executor executor() = 0;
    /// The registry id of this connection's client.
    virtual const std::string& clientId() const = 0;
    /// The paired device this connection belongs to; empty when it was let in otherwise.
    virtual const std::string& deviceId() const = 0;
    /// Whose share of the action slots this connection's actions take (see deviceKey()).
    virtual std::string actionSlotOwner() const = 0;
    /// "<address> (<how it was admitted>)", for the audit lines; never a secret.
    virtual std::string auditLabel() const = 0;
};

}  // namespace quindle
