#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/ClientConnection.h"
#include "server/ConnectionBudget.h"
#include "server/DescriptorReserve.h"
#include "server/SendBudget.h"
#include "server/ServerServices.h"
#include "server/SnapshotCache.h"

namespace quindle {

/// @brief The HTTP and WebSocket server: listens on every IPv4 interface, serves the page,
/// upgrades admitted WebSocket requests and keeps the registry of connected clients.
///
/// One io_context per processor core, each run by one thread; an accepted connection stays on
/// one of them for its life. Registry operations and broadcast are thread-safe.
///
/// Connections are held to a ConnectionBudget, and a descriptor is kept in reserve so that
/// running out of descriptors never makes the accept loop spin; connections turned away for
/// either reason are reported in one log line per ServerServices::connectionReportPeriod.
class WebSocketServer {
  public:
    WebSocketServer(int port, ServerServices services);
    ~WebSocketServer();
    WebSocketServer(const WebSocketServer&) = delete;
    WebSocketServer& operator=(const WebSocketServer&) = delete;

    /// Binds and starts accepting; throws boost::system::system_error when binding fails.
    /// Prints "WebSocket server listening on port {port}". Raises the process's soft limit on
    /// open descriptors to its hard limit (the first time in a process).
    void start();
    /// Closes the listening socket and every connection, and joins the network threads.
    void stop();

    /// The port actually bound (useful when constructed with port 0).
    std::uint16_t boundPort() const { return boundPort_; }
    int port() const { return port_; }

    void addClient(const std::shared_ptr<WebSocketClient>& client);
    void removeClient(const std::shared_ptr<WebSocketClient>& client);
    /// Sends the same text to every registered client; never waits for a write.
    void broadcast(std::shared_ptr<const std::string> message);
    std::size_t clientCount() const;

    /// Closes (1008) every connection whose admission no longer holds: a revoked device, a
    /// replaced, expired or stopped token, the local exemption once pairing is required.
    /// Runs on every change the access control reports and periodically. Any thread.
    void recheckAdmissions();

    const ServerServices& services() const { return services_; }
    SnapshotCache& snapshots() { return snapshots_; }
    /// The queued outgoing bytes of all connections together.
    SendBudget& sendBudget() { return sendBudget_; }
    /// The open connections, per peer and waiting for admission (after start()).
    const ConnectionBudget& connectionBudget() const { return *connections_; }

  private:
    void reportClientCount();
    void accept();
    void scheduleAdmissionCheck();
    void acceptReady();
    [[nodiscard]] bool shedOneConnection();
    void startSession(int fd, const boost::asio::ip::address& peer);
    void pauseAccepting();
    void countTurnedAway(std::size_t overPeerLimit, std::size_t droppedWaiting,
                         std::size_t outOfDescriptors);
    void reportTurnedAway();

    int port_;
    std::uint16_t boundPort_ = 0;
    ServerServices services_;
    SnapshotCache snapshots_;
    SendBudget sendBudget_;

    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<std::thread> threads_;
    std::mutex countReportMutex_;
    std::size_t nextContext_ = 0;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
    std::atomic<bool> stopped_{false};
    std::unique_ptr<boost::asio::steady_timer> admissionTimer_;
    std::unique_ptr<ConnectionBudget> connections_;
    DescriptorReserve reserve_;
    // Connections turned away since the last report; the accepting thread's only.
    struct TurnedAway {
        std::size_t overPeerLimit = 0;
        std::size_t droppedWaiting = 0;
        std::size_t outOfDescriptors = 0;
        std::size_t total() const { return overPeerLimit + droppedWaiting + outOfDescriptors; }
    };
    TurnedAway turnedAway_;
    std::unique_ptr<boost::asio::steady_timer> reportTimer_;
    std::optional<AccessControl::ListenerId> accessListener_;

    mutable std::mutex registryMutex_;
    std::map<const WebSocketClient*, std::shared_ptr<WebSocketClient>> clients_;
};

}  // namespace quindle
