#include "server/WebSocketServer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <algorithm>

#include "platform/Log.h"
#include "server/HttpSession.h"

namespace quindle {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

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
    const tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port_));
    auto acceptor = std::make_unique<tcp::acceptor>(*contexts_.front());
    acceptor->open(endpoint.protocol());
    acceptor->set_option(asio::socket_base::reuse_address(true));
    acceptor->bind(endpoint);
    acceptor->listen(256);
    boundPort_ = acceptor->local_endpoint().port();
    acceptor_ = std::move(acceptor);
    logLine("WebSocket server listening on port " + std::to_string(boundPort_));

    accept();
    if (services_.access != nullptr) {
        accessListener_ = services_.access->addChangeListener([this] { recheckAdmissions(); });
    }
    admissionTimer_ = std::make_unique<asio::steady_timer>(*contexts_.front());
    scheduleAdmissionCheck();
    for (auto& context : contexts_) {
        threads_.emplace_back([context = context.get()] {
            auto work = asio::make_work_guard(*context);
            context->run();
        });
    }
}

void WebSocketServer::accept() {
    asio::io_context& target = *contexts_[nextContext_++ % contexts_.size()];
    acceptor_->async_accept(target.get_executor(), [this](boost::system::error_code ec,
                                                           TcpSocket socket) {
        if (ec == asio::error::operation_aborted || stopped_) {
            return;
        }
        if (ec) {
            // Usually out of descriptors: pause briefly instead of spinning on the error.
            logLine("WebSocket server: accept failed: " + ec.message());
            auto timer = std::make_shared<asio::steady_timer>(*contexts_.front(),
                                                              std::chrono::milliseconds(100));
            timer->async_wait([this, timer](boost::system::error_code waitError) {
                if (!waitError && !stopped_) {
                    accept();
                }
            });
            return;
        }
        boost::system::error_code ignored;
        // Replies are small and latency matters more than packet count.
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<HttpSession>(std::move(socket), *this)->run();
        accept();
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
