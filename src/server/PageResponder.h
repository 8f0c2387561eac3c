#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>

#include "server/Admission.h"

namespace quindle {

/// @brief The answer to an ordinary HTTP request: the web client page to admitted requests,
/// the Access Denied page (403) to others, whatever the method and path.
class PageResponder {
public:
    using Response = boost::beast::http::response<boost::beast::http::span_body<const char>>;

    static Response respond(const boost::beast::http::request<boost::beast::http::string_body>& request,
                            const boost::asio::ip::address& peer, const TokenValidator& validateToken);

    /// 403 with the Access Denied page, used to refuse WebSocket upgrades too.
    static Response accessDenied(unsigned version, bool keepAlive);
};

}  // namespace quindle
