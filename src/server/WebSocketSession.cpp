#include "server/WebSocketSession.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>

#include "platform/BackgroundWriter.h"
#include "platform/Log.h"
#include "server/AccessControl.h"
#include "server/WebSocketHandler.h"
#include "server/WebSocketServer.h"

namespace quindle {
namespace beast = boost::beast;
namespace websocket = beast::websocket;

template <typename NextLayer>
WebSocketSession<NextLayer>::WebSocketSession(NextLayer stream, WebSocketServer& server,
                                              Admission admission, std::string address,
                                              std::shared_ptr<boost::asio::ssl::context> tlsContext)
    : tlsContext_(std::move(tlsContext)),
      ws_(std::move(stream)),
      idleTimer_(ws_.get_executor()),
      server_(server),
      admission_(std::move(admission)),
      address_(std::move(address)) {}

template <typename NextLayer>
WebSocketSession<NextLayer>::~WebSocketSession() = default;

template <typename NextLayer>
void WebSocketSession<NextLayer>::run(beast::http::request<beast::http::string_body> request,
                                      bool answerProtocol) {
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    // The stream's own idle time-out re-arms a timer (a system call) for every message read,
    // so idleness is checked by a periodic timer of ours instead.
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(kMaxMessageBytes);
    ws_.auto_fragment(false);
    if (answerProtocol) {
        // Only the protocol's name: the entry that carried the secret is never echoed.
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
            response.set(beast::http::field::sec_websocket_protocol, AccessControl::kProtocol);
        }));
    }

    boost::system::error_code noPeer;
    const auto peer = socketOf(beast::get_lowest_layer(ws_)).remote_endpoint(noPeer);
    budget_ = server_.sendBudget().open(
        noPeer ? std::string("(unknown address)")
               : peer.address().to_string() + ":" + std::to_string(peer.port()),
        [weak = this->weak_from_this()] {
            if (auto self = weak.lock()) {
                self->close();
            }
        });

    handler_ = std::make_shared<WebSocketHandler>(server_);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
        heardFromPeer_ = true;
        switch (kind) {
            case websocket::frame_type::ping:
                handler_->onFrame("WebSocketOpcode.ping");
                break;
            case websocket::frame_type::pong:
                handler_->onFrame("WebSocketOpcode.pong");
                break;
            case websocket::frame_type::close:
                handler_->onFrame("WebSocketOpcode.connectionClose");
                break;
        }
    });
    ws_.async_accept(
        request, [self = this->shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
}

template <typename NextLayer>
void WebSocketSession<NextLayer>::onAccept(beast::error_code ec) {
    if (ec) {
        return;  // the handshake failed; the stream has answered and closes with us
    }
    open_ = true;
    handler_->start(this->shared_from_this(), admission_, address_);
    read();
    checkIdleLater();
}

template <typename NextLayer>
void WebSocketSession<NextLayer>::checkIdleLater() {
    // A client silent for one period is pinged; one still silent a period later is dropped,
    // so a peer that vanished goes after two to three periods.
    idleTimer_.expires_after(server_.services().idleCheckPeriod);
    idleTimer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
        if (!ec) {
            self->onIdleCheck();
        }
    });
}

template <typename NextLayer>
void WebSocketSession<NextLayer>::onIdleCheck() {
    if (!open_) {
        return;
    }
    if (heardFromPeer_) {
        heardFromPeer_ = false;
        pingOutstanding_ = false;
    } else if (!pingOutstanding_ && !closingReason_) {
        pingOutstanding_ = true;
        ws_.async_ping({}, [self = this->shared_from_this()](beast::error_code) {});
    } else {
        close();  // the read ends with an error and the session finishes
        return;
    }
    checkIdleLater();
}

template <typename NextLayer>
void WebSocketSession<NextLayer>::read() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
        self->onRead(ec);
    });
}

template <typename NextLayer>
void WebSocketSession<NextLayer>::onRead(beast::error_code ec) {
    if (ec) {
        finish(ec);
        return;
    }
    heardFromPeer_ = true;
    // The message's log lines wake their writers once its reply has been sent and the next
    // read started, not on the way there (a press holds them longer: until its keys are out).
    BackgroundWriter::WakeHold holdLogWakes;
    const bool text = ws_.got_text();
    if (text) {
        std::string message = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        handler_->onText(message);
    } else {
        handler_->onFrame("WebSocketOpcode.binary");
        buffer_.consume(buffer_.size());
    }
    if (open_) {
        read();
    }
}

template <typename NextLayer>
void WebSocketSession<NextLayer>::send(std::shared_ptr<const std::string> text) {
    // Replies are sent from the connection's own thread and are queued at once; other threads
    // hop there.
    boost::asio::dispatch(ws_.get_executor(),
                          [self = this->shared_from_this(), text = std::move(text)]() mutable {
                              self->enqueue(std::move(text));
                          });
}

template <typename NextLayer>
void WebSocketSession<NextLayer>::enqueue(std::shared_ptr<const std::string> text) {
    if (!open_ || closingReason_) {
        return;
    }
    if (queuedBytes_ + text->size() > kMaxQueuedBytes) {
        logLine("WebSocket: dropping a client that stopped reading");
        close();
        return;
    }
    if (!budget_->charge(text.get(), text->size())) {
        close();  // dropped to keep all clients together under their budget
        return;
    }
    queuedBytes_ += text->size();
    queue_.push_back(std::move(text));
    if (queue_.size() == 1) {
        writeNext();
    }
}

template <typename NextLayer>
void WebSocketSession<NextLayer>::writeNext() {
    ws_.text(true);
    ws_.async_write(boost::asio::buffer(*queue_.front()),
                    [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) {
                            self->budget_->releaseAll();
                            self->queue_.clear();
                            self->queuedBytes_ = 0;
                            return;  // the read side sees the failure and ends the session
                        }
                        self->budget_->releaseOldest();
                        self->queuedBytes_ -= self->queue_.front()->size();
                        self->queue_.pop_front();
                        if (!self->queue_.empty() && self->open_) {
                            self->writeNext();
                        } else if (self->queue_.empty() && self->closingReason_) {
                            self->startClosingHandshake();
                        }
                    });
}

template <typename NextLayer>
void WebSocketSession<NextLayer>::close() {
    boost::asio::post(ws_.get_executor(), [self = this->shared_from_this()] {
        if (!self->open_) {
            return;
        }
        self->open_ = false;
        // A close handshake cannot start while a write is in flight, so the socket is simply
        // closed; pending operations end with operation_aborted.
        beast::error_code ignored;
        socketOf(beast::get_lowest_layer(self->ws_)).close(ignored);
    });
}

template <typename NextLayer>
void WebSocketSession<NextLayer>::closeForPolicy(std::string reason) {
    closeWith(websocket::close_code::policy_error, std::move(reason));
}

template <typename NextLayer>
void WebSocketSession<NextLayer>::closeForError(std::string reason) {
    closeWith(websocket::close_code::internal_error, std::move(reason));
}

template <typename NextLayer>
void WebSocketSession<NextLayer>::closeWith(websocket::close_code code, std::string reason) {
    boost::asio::post(ws_.get_executor(),
                      [self = this->shared_from_this(), code, reason = std::move(reason)] {
                          if (!self->open_ || self->closingReason_) {
                              return;
                          }
                          self->closingReason_ = reason;
                          self->closingCode_ = code;
                          // One write at a time: the close frame goes out once the queue has
                          // drained.
                          if (self->queue_.empty()) {
                              self->startClosingHandshake();
                          }
                      });
}

template <typename NextLayer>
void WebSocketSession<NextLayer>::startClosingHandshake() {
    logLine("WebSocket: closing the connection from " + address_ + " (" + admission_.label() +
            "): " + *closingReason_);
    ws_.async_close(websocket::close_reason(closingCode_, *closingReason_),
                    [self = this->shared_from_this()](beast::error_code ec) {
                        if (ec) {
                            // The peer is gone or broke the handshake: end it here.
                            beast::error_code ignored;
                            socketOf(beast::get_lowest_layer(self->ws_)).close(ignored);
                        }
                    });
}

template <typename NextLayer>
boost::asio::any_io_executor WebSocketSession<NextLayer>::executor() {
    return ws_.get_executor();
}

template <typename NextLayer>
void WebSocketSession<NextLayer>::finish(beast::error_code ec) {
    if (finished_) {
        return;
    }
    finished_ = true;
    open_ = false;
    idleTimer_.cancel();
    // A peer that simply went away is not an error worth reporting.
    if (ec != websocket::error::closed && ec != boost::asio::error::operation_aborted &&
        ec != boost::asio::error::eof && ec != beast::error::timeout) {
        logLine("WebSocket error: " + ec.message());
    }
    beast::error_code ignored;
    socketOf(beast::get_lowest_layer(ws_)).close(ignored);
    handler_->onClosed();
}

template class WebSocketSession<TcpSocket>;
template class WebSocketSession<TlsStream>;

}  // namespace quindle
