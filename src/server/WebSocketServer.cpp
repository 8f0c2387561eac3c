#include "server/WebSocketServer.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <cstring>

#include "platform/Log.h"
#include "server/HttpSession.h"

namespace quindle {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

/// The peer address accept4 filled in (unspecified for a family we do not serve).
asio::ip::address addressOf(const sockaddr_storage& from) {
    if (from.ss_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, &from, sizeof v4);
        return asio::ip::address_v4(ntohl(v4.sin_addr.s_addr));
    }
    if (from.ss_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, &from, sizeof v6);
        asio::ip::address_v6::bytes_type bytes{};
        std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
        return asio::ip::address_v6(bytes, v6.sin6_scope_id);
    }
    return {};
}

/// "minute", "5 minutes", "second", "100 ms": the report period as the log line names it.
std::string periodText(std::chrono::milliseconds period) {
    const auto count = period.count();
    if (count > 0 && count % 60000 == 0) {
        return count == 60000 ? "minute" : std::to_string(count / 60000) + " minutes";
    }
    if (count > 0 && count % 1000 == 0) {
        return count == 1000 ? "second" : std::to_string(count / 1000) + " seconds";
    }
    return std::to_string(count) + " ms";
}

}  // namespace

WebSocketServer::WebSocketServer(int port, ServerServices services)
    : port_(port), services_(std::move(services)), snapshots_(*services_.config) {
    const unsigned threads = services_.networkThreads != 0
                                 ? services_.networkThreads
                                 : std::max(1U, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i) {
        contexts_.push_back(std::make_unique<asio::io_context>(1));
    }
}

WebSocketServer::~WebSocketServer() {
    stop();
}

void WebSocketServer::start() {
    // A waiting connection holds one descriptor; half of them are left for the admitted
    // clients, the programs that actions start, the store and the control socket.
    const std::uint64_t descriptors = raiseDescriptorLimit();
    std::size_t waiting = services_.maxUnadmittedConnections;
    if (descriptors != 0 && descriptors / 2 < waiting) {
        waiting = std::max<std::size_t>(1, descriptors / 2);
        logLine("WebSocket server: at most " + std::to_string(waiting) +
                " connections may wait for admission (the descriptor limit is " +
                std::to_string(descriptors) + ")");
    }
    connections_ = std::make_unique<ConnectionBudget>(services_.maxConnectionsPerPeer, waiting);
    reserve_.restore();

    const tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port_));
    auto acceptor = std::make_unique<tcp::acceptor>(*contexts_.front());
    // Opened close-on-exec by ourselves (Asio would not): a program started by anything in
    // this process must never hold our port.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw boost::system::system_error(errno, boost::system::system_category(), "socket");
    }
    boost::system::error_code assigned;
    acceptor->assign(endpoint.protocol(), fd, assigned);
    if (assigned) {
        ::close(fd);
        throw boost::system::system_error(assigned, "assign");
    }
    acceptor->set_option(asio::socket_base::reuse_address(true));
    acceptor->bind(endpoint);
    acceptor->listen(256);
    acceptor->non_blocking(true);
    boundPort_ = acceptor->local_endpoint().port();
    acceptor_ = std::move(acceptor);
    logLine("WebSocket server listening on port " + std::to_string(boundPort_));

    reportTimer_ = std::make_unique<asio::steady_timer>(*contexts_.front());
    accept();
    if (services_.access != nullptr) {
        accessListener_ = services_.access->addChangeListener([this] { recheckAdmissions(); });
    }
    admissionTimer_ = std::make_unique<asio::steady_timer>(*contexts_.front());
    scheduleAdmissionCheck();
    for (auto& context : contexts_) {
        // A loop makes its reactor (three descriptors) for its first socket; made here, so the
        // server holds the same descriptors from start-up on, however connections come.
        [[maybe_unused]] const TcpSocket reactorMaker(context->get_executor());
        threads_.emplace_back([context = context.get()] {
            auto work = asio::make_work_guard(*context);
            context->run();
        });
    }
}

void WebSocketServer::accept() {
    acceptor_->async_wait(tcp::acceptor::wait_read, [this](boost::system::error_code ec) {
        if (ec == asio::error::operation_aborted || stopped_) {
            return;
        }
        if (ec) {
            logLine("WebSocket server: accept failed: " + ec.message());
            pauseAccepting();
            return;
        }
        acceptReady();
    });
}

void WebSocketServer::acceptReady() {
    // accept4 rather than Asio's accept, which cannot make the new socket close-on-exec in
    // the same step; a bounded number per wake-up keeps the loop fair to its connections.
    for (int i = 0; i < 64; ++i) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const int fd = ::accept4(acceptor_->native_handle(), reinterpret_cast<sockaddr*>(&from),
                                 &fromLength, SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                break;
            }
            if (error == EINTR || error == ECONNABORTED || error == EPROTO) {
                continue;  // that peer gave up; others may be waiting
            }
            if (error == EMFILE || error == ENFILE) {
                if (shedOneConnection()) {
                    continue;
                }
                // Not even the reserve could make room: wait for descriptors to come back.
                pauseAccepting();
                return;
            }
            logLine("WebSocket server: accept failed: " +
                    boost::system::error_code(error, boost::system::system_category()).message());
            pauseAccepting();
            return;
        }
        startSession(fd, addressOf(from));
    }
    accept();
}

bool WebSocketServer::shedOneConnection() {
    // The waiting connection keeps the listening socket readable: left in the queue, it would
    // wake this loop again at once. Taken with the reserve's descriptor and closed, it is gone
    // and its peer learns at once.
    if (!reserve_.release()) {
        return reserve_.restore();  // descriptors have come back since the last shedding
    }
    const int fd = ::accept4(acceptor_->native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
        countTurnedAway(0, 0, 1);
    }
    reserve_.restore();
    return fd >= 0 || (error != EMFILE && error != ENFILE);
}

void WebSocketServer::startSession(int fd, const asio::ip::address& peer) {
    asio::io_context& target = *contexts_[nextContext_++ % contexts_.size()];
    TcpSocket socket(target.get_executor());
    boost::system::error_code ec;
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    // Replies are small and latency matters more than packet count.
    socket.set_option(tcp::no_delay(true), ec);
    auto session = std::make_shared<HttpSession>(std::move(socket), *this);
    auto opened = connections_->open(peer, [weak = std::weak_ptr<HttpSession>(session)] {
        if (auto dropped = weak.lock()) {
            dropped->drop();
        }
    });
    countTurnedAway(opened.place ? 0 : 1, opened.dropped, 0);
    if (!opened.place) {
        return;  // its peer holds its limit: the session goes, and closes the socket with it
    }
    session->holdPlace(std::move(opened.place));
    session->run();
}

void WebSocketServer::countTurnedAway(std::size_t overPeerLimit, std::size_t droppedWaiting,
                                      std::size_t outOfDescriptors) {
    const bool quiet = turnedAway_.total() == 0;
    turnedAway_.overPeerLimit += overPeerLimit;
    turnedAway_.droppedWaiting += droppedWaiting;
    turnedAway_.outOfDescriptors += outOfDescriptors;
    if (!quiet || turnedAway_.total() == 0) {
        return;
    }
    // The first of a burst: one line sums up the burst when the period is over, however many
    // connections it holds.
    reportTimer_->expires_after(services_.connectionReportPeriod);
    reportTimer_->async_wait([this](boost::system::error_code ec) {
        if (!ec) {
            reportTurnedAway();
        }
    });
}

void WebSocketServer::reportTurnedAway() {
    if (turnedAway_.total() == 0) {
        return;
    }
    std::vector<std::string> reasons;
    if (turnedAway_.overPeerLimit != 0) {
        reasons.push_back(std::to_string(turnedAway_.overPeerLimit) + " from addresses holding " +
                          std::to_string(connections_->maxPerPeer()) + " connections");
    }
    if (turnedAway_.droppedWaiting != 0) {
        reasons.push_back(std::to_string(turnedAway_.droppedWaiting) +
                          " waiting longest for admission, to make room");
    }
    if (turnedAway_.outOfDescriptors != 0) {
        reasons.push_back(std::to_string(turnedAway_.outOfDescriptors) +
                          " while out of descriptors");
    }
    std::string details;
    for (const auto& reason : reasons) {
        details += (details.empty() ? "" : "; ") + reason;
    }
    logLine("WebSocket server: too many connections; dropped " +
            std::to_string(turnedAway_.total()) + " in the last " +
            periodText(services_.connectionReportPeriod) + " (" + details + ")");
    turnedAway_ = {};
}

void WebSocketServer::pauseAccepting() {
    auto timer =
        std::make_shared<asio::steady_timer>(*contexts_.front(), std::chrono::milliseconds(100));
    timer->async_wait([this, timer](boost::system::error_code waitError) {
        if (!waitError && !stopped_) {
            accept();
        }
    });
}

void WebSocketServer::scheduleAdmissionCheck() {
    admissionTimer_->expires_after(services_.admissionCheckPeriod);
    admissionTimer_->async_wait([this](boost::system::error_code ec) {
        if (ec || stopped_) {
            return;
        }
        recheckAdmissions();
        scheduleAdmissionCheck();
    });
}

void WebSocketServer::recheckAdmissions() {
    std::vector<std::shared_ptr<WebSocketClient>> clients;
    {
        std::lock_guard lock(registryMutex_);
        for (const auto& [key, client] : clients_) {
            clients.push_back(client);
        }
    }
    for (const auto& client : clients) {
        const Admission& admission = client->admission;
        const bool admitted = services_.access != nullptr
                                  ? services_.access->stillAdmitted(admission)
                                  : admission.kind == Admission::Kind::token &&
                                        services_.validateToken(std::string_view(admission.token));
        if (admitted) {
            continue;
        }
        auto connection = client->connection.lock();
        if (!connection) {
            continue;
        }
        switch (admission.kind) {
            case Admission::Kind::device:
                connection->closeForPolicy("This device is no longer paired");
                break;
            case Admission::Kind::token:
                connection->closeForPolicy("The access token is no longer valid");
                break;
            case Admission::Kind::localNetwork:
                connection->closeForPolicy("This device must be paired");
                break;
        }
    }
}

void WebSocketServer::stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    // Edits already in memory reach the disk, and their clients are answered, before the loops
    // stop; a write queued after this point still lands when the store goes.
    if (services_.config != nullptr) {
        services_.config->drainWrites();
    }
    if (accessListener_) {
        services_.access->removeChangeListener(*accessListener_);
        accessListener_.reset();
    }
    for (auto& context : contexts_) {
        context->stop();
    }
    for (auto& thread : threads_) {
        thread.join();
    }
    threads_.clear();
    if (services_.config != nullptr) {
        services_.config->abandonWriteWaiters();
    }
    admissionTimer_.reset();
    reportTimer_.reset();
    // The loops have stopped: the count is ours to read, and a burst still being counted is
    // reported now rather than lost.
    reportTurnedAway();
    if (acceptor_) {
        boost::system::error_code ignored;
        acceptor_->close(ignored);
        acceptor_.reset();
    }
    // Destroying the loops destroys every connection still waiting on them, which closes
    // their sockets.
    contexts_.clear();
}

void WebSocketServer::addClient(const std::shared_ptr<WebSocketClient>& client) {
    std::size_t count = 0;
    {
        std::lock_guard lock(registryMutex_);
        clients_[client.get()] = client;
        count = clients_.size();
    }
    logLine(">>> Client ADDED to broadcast list. Total clients: " + std::to_string(count));
    reportClientCount();
}

void WebSocketServer::reportClientCount() {
    if (!services_.onClientCountChanged) {
        return;
    }
    // Reports from different network threads are serialised and each reads the size anew, so
    // the last report always gives the current size (never an older one arriving late).
    std::lock_guard report(countReportMutex_);
    std::size_t count = 0;
    {
        std::lock_guard lock(registryMutex_);
        count = clients_.size();
    }
    services_.onClientCountChanged(count);
}

void WebSocketServer::removeClient(const std::shared_ptr<WebSocketClient>& client) {
    std::size_t count = 0;
    {
        std::lock_guard lock(registryMutex_);
        clients_.erase(client.get());
        count = clients_.size();
    }
    logLine("Client disconnected. Total clients: " + std::to_string(count));
    reportClientCount();
}

void WebSocketServer::broadcast(std::shared_ptr<const std::string> message) {
    std::vector<std::shared_ptr<WebSocketClient>> targets;
    {
        std::lock_guard lock(registryMutex_);
        targets.reserve(clients_.size());
        for (const auto& [key, client] : clients_) {
            targets.push_back(client);
        }
    }
    logLine("Broadcasting to " + std::to_string(targets.size()) + " clients");
    for (const auto& client : targets) {
        logLine("Sending to client...");
        client->send(message);
    }
}

std::size_t WebSocketServer::clientCount() const {
    std::lock_guard lock(registryMutex_);
    return clients_.size();
}

}  // namespace quindle
