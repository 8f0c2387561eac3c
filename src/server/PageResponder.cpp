#include "server/PageResponder.h"

#include "webclient/WebAssets.h"

namespace quindle {
namespace http = boost::beast::http;

namespace {

/// Where the page's stylesheet finds the icon font.
constexpr std::string_view kIconFontPath = "/assets/material-symbols.woff2";

std::string_view pathOf(std::string_view target) {
    return target.substr(0, target.find_first_of("?#"));
}

PageResponder::Response page(http::status status, std::string_view body, unsigned version,
                             bool keepAlive, bool head,
                             std::string_view contentType = "text/html; charset=utf-8") {
    PageResponder::Response response(status, version);
    response.set(http::field::content_type, contentType);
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
    // The icon font is public (the same for every install) and holds nothing of the deck, so it
    // is served without admission: through the tunnel the stylesheet's request carries no token.
    if (pathOf(request.target()) == kIconFontPath &&
        (head || request.method() == http::verb::get)) {
        return page(http::status::ok, iconFont(), request.version(), request.keep_alive(), head,
                    "font/woff2");
    }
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
