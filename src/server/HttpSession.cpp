#include "server/HttpSession.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>

#include "platform/Log.h"
#include "server/PageResponder.h"
#include "server/PairingEndpoint.h"
#include "server/SecurityHeaders.h"
#include "server/WebSocketServer.h"
#include "server/WebSocketSession.h"

namespace quindle {
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::chrono::seconds kIdleTimeout{30};
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;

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
struct DeleteThenFreePlace {
    std::shared_ptr<ConnectionBudget::Place> place;
    void operator()(WebSocketSession* session) const { delete session; }
};

/// A WebSocket session for an admitted connection, holding the connection's @p place for its
/// whole life (the HTTP session that held it ends with the hand-over).
template <typename... Args>
std::shared_ptr<WebSocketSession> sessionHoldingPlace(
    std::unique_ptr<ConnectionBudget::Place> place, Args&&... args) {
    if (place) {
        place->admit();
    }
    return std::shared_ptr<WebSocketSession>(new WebSocketSession(std::forward<Args>(args)...),
                                             DeleteThenFreePlace{std::move(place)});
}

}  // namespace

HttpSession::HttpSession(TcpSocket socket, WebSocketServer& server)
    : stream_(std::move(socket)), server_(server) {
    boost::system::error_code ec;
    const auto remote = stream_.socket().remote_endpoint(ec);
    if (!ec) {
        peer_ = remote.address();
    }
}

void HttpSession::run() {
    boost::asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
}

void HttpSession::holdPlace(std::unique_ptr<ConnectionBudget::Place> place) {
    place_ = std::move(place);
}

void HttpSession::drop() {
    boost::asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
}

void HttpSession::read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         self->onRead(ec);
                     });
}

void HttpSession::onRead(beast::error_code ec) {
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == boost::asio::error::operation_aborted || ec == boost::asio::error::eof ||
        ec == boost::asio::error::connection_reset) {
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
    if (asksForWebSocket(request)) {
        handleUpgrade(std::move(request));
        return;
    }
    if (isPairingTarget(request.target())) {
        auto response = std::make_shared<http::response<http::string_body>>(
            respondToPairing(request, describePeer(request, peer_), server_.services().access));
        write(response, !response->keep_alive());
        return;
    }
    auto response = std::make_shared<PageResponder::Response>(PageResponder::respond(request));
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
    stream_.expires_never();
    // The WebSocket stream keeps its own time-outs, so it takes the bare socket.
    sessionHoldingPlace(std::move(place_), stream_.release_socket(), server_, std::move(*admission),
                        peer.address)
        ->run(std::move(request), offered.offersProtocol);
}

template <typename Response>
void HttpSession::write(std::shared_ptr<Response> response, bool closeAfter) {
    stream_.expires_after(kIdleTimeout);
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response, closeAfter](beast::error_code ec,
                                                                        std::size_t) {
                          if (ec || closeAfter) {
                              self->close();
                              return;
                          }
                          self->read();
                      });
}

void HttpSession::close() {
    beast::error_code ec;
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    stream_.close();
}

}  // namespace quindle
