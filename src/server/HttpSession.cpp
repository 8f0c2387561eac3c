#include "server/HttpSession.h"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>

#include "platform/Log.h"
#include "server/PageResponder.h"
#include "server/PairingEndpoint.h"
#include "server/SecurityHeaders.h"
#include "server/TlsEndpoints.h"
#include "server/WebSocketServer.h"
#include "server/WebSocketSession.h"

namespace quindle {
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;
/// Longest wait for the peer's close_notify (never longer than a request's time-out).
constexpr std::chrono::seconds kTlsShutdownBound{2};

/// True when the first value of the Upgrade field names WebSocket, in any letter case.
bool asksForWebSocket(const http::request<http::string_body>& request) {
    auto it = request.find(http::field::upgrade);
    if (it == request.end()) {
        return false;
    }
    std::string_view value = it->value();
    value = value.substr(0, value.find(','));
    while (!value.empty() && value.front() == ' ') {
        value.remove_prefix(1);
    }
    while (!value.empty() && value.back() == ' ') {
        value.remove_suffix(1);
    }
    return beast::iequals(value, "websocket");
}

std::optional<std::string_view> headerValue(const http::request<http::string_body>& request,
                                            http::field field) {
    auto it = request.find(field);
    if (it == request.end()) {
        return std::nullopt;
    }
    return std::string_view(it->value());
}

std::shared_ptr<http::response<http::string_body>> plainResponse(http::status status,
                                                                 unsigned version) {
    auto response = std::make_shared<http::response<http::string_body>>(status, version);
    response->set(http::field::content_type, "text/plain; charset=utf-8");
    addSecurityHeaders(*response);
    response->body() = std::string(http::obsolete_reason(status)) + "\n";
    response->keep_alive(false);
    response->prepare_payload();
    return response;
}

/// Deletes a WebSocket session and only then gives up its connection's place: the connection
/// counts for its peer until its socket is gone.
template <typename Session>
struct DeleteThenFreePlace {
    std::shared_ptr<ConnectionBudget::Place> place;
    void operator()(Session* session) const { delete session; }
};

/// A WebSocket session for an admitted connection, holding the connection's @p place for its
/// whole life (the HTTP session that held it ends with the hand-over).
template <typename NextLayer, typename... Args>
std::shared_ptr<WebSocketSession<NextLayer>> sessionHoldingPlace(
    std::unique_ptr<ConnectionBudget::Place> place, Args&&... args) {
    if (place) {
        place->admit();
    }
    using Session = WebSocketSession<NextLayer>;
    return std::shared_ptr<Session>(new Session(std::forward<Args>(args)...),
                                    DeleteThenFreePlace<Session>{std::move(place)});
}

}  // namespace

HttpSession::HttpSession(TcpSocket socket, WebSocketServer& server)
    : executor_(socket.get_executor()), plain_(std::move(socket)), server_(server) {
    boost::system::error_code ec;
    const auto remote = plain_.socket().remote_endpoint(ec);
    if (!ec) {
        peer_ = remote.address();
    }
}

void HttpSession::run() {
    boost::asio::dispatch(executor_, [self = shared_from_this()] { self->detectTls(); });
}

template <typename Use>
void HttpSession::withStream(Use&& use) {
    if (tls_) {
        use(*tls_);
    } else {
        use(plain_);
    }
}

TcpStream& HttpSession::tcp() {
    return tls_ ? beast::get_lowest_layer(*tls_) : plain_;
}

void HttpSession::detectTls() {
    if (!server_.services().tls) {
        read();
        return;
    }
    // The bytes read to tell the protocols apart stay in the buffer for whichever speaks.
    plain_.expires_after(server_.services().requestTimeout);
    beast::async_detect_ssl(
        plain_, buffer_,
        [self = shared_from_this()](beast::error_code ec, bool tls) { self->onDetected(ec, tls); });
}

void HttpSession::onDetected(beast::error_code ec, bool tls) {
    if (ec) {
        close();
        return;
    }
    if (!tls) {
        read();
        return;
    }
    tlsContext_ = server_.services().tls->current();
    if (!tlsContext_) {
        close();  // no certificate yet: a handshake cannot be answered
        return;
    }
    tls_.emplace(std::move(plain_), *tlsContext_);
    // The deadline set before detection covers the whole handshake, however the peer spreads
    // its bytes: a handshake is held to the same time as a request's headers.
    // The handler also takes the unbuffered form's one argument: Beast's constraint on the
    // buffered handshake checks for that signature.
    tls_->async_handshake(
        boost::asio::ssl::stream_base::server, buffer_.data(),
        [self = shared_from_this()](beast::error_code handshakeError, std::size_t used = 0) {
            self->onHandshake(handshakeError, used);
        });
}

void HttpSession::onHandshake(beast::error_code ec, std::size_t used) {
    if (ec) {
        close();
        return;
    }
    buffer_.consume(used);
    read();
}

bool HttpSession::servedOnlyOverHttps(std::string_view target) const {
    // The desktop's own browser, and the tunnel's relay, arrive over loopback: they are
    // served in full, since they do not trust (or need) the local authority.
    const auto& required = server_.services().httpsRequired;
    return !tls_ && required && !peer_.is_loopback() && !isTlsTarget(target) && required();
}

void HttpSession::holdPlace(std::unique_ptr<ConnectionBudget::Place> place) {
    place_ = std::move(place);
}

void HttpSession::drop() {
    boost::asio::post(executor_, [self = shared_from_this()] { self->close(); });
}

void HttpSession::read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    tcp().expires_after(server_.services().requestTimeout);
    withStream([this](auto& stream) {
        http::async_read(
            stream, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    });
}

void HttpSession::onRead(beast::error_code ec) {
    if (ec == http::error::end_of_stream) {
        end();
        return;
    }
    if (ec == beast::error::timeout || ec == boost::asio::error::operation_aborted ||
        ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset ||
        ec == boost::asio::ssl::error::stream_truncated) {
        close();
        return;
    }
    if (ec) {
        // The request cannot be parsed (or is too large): say so and end the connection.
        const auto status = ec == http::error::header_limit
                                ? http::status::request_header_fields_too_large
                            : ec == http::error::body_limit ? http::status::payload_too_large
                                                            : http::status::bad_request;
        write(plainResponse(status, 11), true);
        return;
    }
    http::request<http::string_body> request = parser_->release();
    // One well-formed Host, required in HTTP/1.1: anything else may be a smuggling attempt or
    // a confused proxy, and admission reads the Host.
    const auto hosts = request.count(http::field::host);
    const auto host = headerValue(request, http::field::host);
    if (hosts > 1 || (host && !isValidHostHeader(*host)) || (!host && request.version() >= 11)) {
        write(plainResponse(http::status::bad_request, request.version()), true);
        return;
    }
    if (servedOnlyOverHttps(request.target())) {
        auto response =
            std::make_shared<http::response<http::string_body>>(httpsOnlyResponse(request, *host));
        write(response, !response->keep_alive());
        return;
    }
    if (asksForWebSocket(request)) {
        handleUpgrade(std::move(request));
        return;
    }
    if (isTlsTarget(request.target())) {
        auto response = std::make_shared<http::response<http::string_body>>(
            respondToTlsTarget(request, server_.services()));
        write(response, !response->keep_alive());
        return;
    }
    if (isPairingTarget(request.target())) {
        auto response = std::make_shared<http::response<http::string_body>>(
            respondToPairing(request, describePeer(request, peer_), server_.services().access));
        if (!tls_ && server_.services().tls) {
            allowHttpsProbe(*response, host.value_or(""));
        }
        write(response, !response->keep_alive());
        return;
    }
    auto response = std::make_shared<PageResponder::Response>(PageResponder::respond(request));
    if (!tls_ && server_.services().tls) {
        allowHttpsProbe(*response, host.value_or(""));
    }
    write(response, !response->keep_alive());
}

void HttpSession::handleUpgrade(http::request<http::string_body> request) {
    const auto host = headerValue(request, http::field::host);
    const RequestPeer peer = describePeer(request, peer_);
    // Browsers join repeated header lines with commas; so do we, to read every offer.
    std::string protocolHeader;
    for (auto [field, end] = request.equal_range(http::field::sec_websocket_protocol); field != end;
         ++field) {
        protocolHeader += std::string(field->value()) + ",";
    }
    const auto offered = parseOfferedProtocols(protocolHeader, AccessControl::kProtocol,
                                               AccessControl::kAuthProtocolPrefix);
    std::optional<Admission> admission;
    if (auto* access = server_.services().access) {
        admission = access->admit(
            {host, request.target(), peer_,
             offered.secret ? std::optional<std::string_view>(*offered.secret) : std::nullopt,
             headerValue(request, http::field::origin), peer.address});
    } else if (const auto token = tokenFromTarget(request.target());
               token && server_.services().validateToken(std::string_view(*token))) {
        admission = Admission{Admission::Kind::token, {}, {}, *token};
    }
    if (!admission) {
        logLine("WebSocket: Rejecting connection - invalid token");
        write(std::make_shared<PageResponder::Response>(
                  PageResponder::accessDenied(request.version(), false)),
              true);
        return;
    }
    // Any web page the phone's browser opens could otherwise drive the deck.
    const auto origin = headerValue(request, http::field::origin);
    if (!isSameOrigin(origin, host)) {
        logLine("WebSocket: Rejecting connection - foreign origin " + std::string(*origin));
        write(std::make_shared<PageResponder::Response>(
                  PageResponder::accessDenied(request.version(), false)),
              true);
        return;
    }
    if (!beast::websocket::is_upgrade(request)) {
        write(plainResponse(http::status::bad_request, request.version()), true);
        return;
    }
    // The WebSocket stream keeps its own time-outs: a plain connection hands it the bare
    // socket, a TLS one its stream (whose own timer stays off), with the context it uses.
    tcp().expires_never();
    if (tls_) {
        sessionHoldingPlace<TlsStream>(std::move(place_), std::move(*tls_), server_,
                                       std::move(*admission), peer.address, tlsContext_)
            ->run(std::move(request), offered.offersProtocol);
        return;
    }
    sessionHoldingPlace<TcpSocket>(std::move(place_), plain_.release_socket(), server_,
                                   std::move(*admission), peer.address, nullptr)
        ->run(std::move(request), offered.offersProtocol);
}

template <typename Response>
void HttpSession::write(std::shared_ptr<Response> response, bool closeAfter) {
    tcp().expires_after(server_.services().requestTimeout);
    withStream([&](auto& stream) {
        http::async_write(
            stream, *response,
            [self = shared_from_this(), response, closeAfter](beast::error_code ec, std::size_t) {
                if (ec || closeAfter) {
                    ec ? self->close() : self->end();
                    return;
                }
                self->read();
            });
    });
}

void HttpSession::end() {
    if (!tls_) {
        close();
        return;
    }
    // Over TLS the peer is told that nothing was cut off (close_notify). A peer that does not
    // answer in a short while is closed all the same; nothing else is in flight on the stream.
    tcp().expires_after(std::min<std::chrono::steady_clock::duration>(
        server_.services().requestTimeout, kTlsShutdownBound));
    tls_->async_shutdown([self = shared_from_this()](beast::error_code) { self->close(); });
}

void HttpSession::close() {
    beast::error_code ec;
    tcp().socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    tcp().close();
}

}  // namespace quindle
