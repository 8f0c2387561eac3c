#include "server/PageResponder.h"

#include "webclient/WebAssets.h"

namespace quindle {
namespace http = boost::beast::http;

namespace {

PageResponder::Response page(http::status status, std::string_view body,
                                                 unsigned version, bool keepAlive, bool head) {
    PageResponder::Response response(status, version);
    response.set(http::field::content_type, "text/html; charset=utf-8");
    if (status == http::status::ok) {
        response.set(http::field::cache_control, "no-cache");
    }
    response.keep_alive(keepAlive);
    if (head) {
        // A HEAD answer describes the page without sending it.
        response.content_length(body.size());
    } else {
        response.body() = {body.data(), body.size()};
        response.prepare_payload();
    }
    return response;
}

}  // namespace

PageResponder::Response PageResponder::respond(
    const http::request<http::string_body>& request, const boost::asio::ip::address& peer,
    const TokenValidator& validateToken) {
    std::optional<std::string_view> host;
    if (auto it = request.find(http::field::host); it != request.end()) {
        host = it->value();
    }
    const bool head = request.method() == http::verb::head;
    if (!isAdmitted(host, request.target(), peer, validateToken)) {
        return page(http::status::forbidden, accessDeniedPage(), request.version(),
                    request.keep_alive(), head);
    }
    return page(http::status::ok, webClientPage(), request.version(), request.keep_alive(), head);
}

PageResponder::Response PageResponder::accessDenied(
    unsigned version, bool keepAlive) {
    return page(http::status::forbidden, accessDeniedPage(), version, keepAlive, false);
}

}  // namespace quindle
