#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>

namespace quindle {

/// @brief The answer to an ordinary HTTP request: the web client page, whatever the method
/// and path. The page holds no deck data (the deck travels only over an admitted WebSocket),
/// so it is served to anyone, an unpaired browser included: it is what shows the way to pair.
class PageResponder {
public:
    using Response = boost::beast::http::response<boost::beast::http::span_body<const char>>;

    static Response respond(const boost::beast::http::request<boost::beast::http::string_body>& request);

    /// 403 with the Access Denied page, used to refuse WebSocket upgrades.
    static Response accessDenied(unsigned version, bool keepAlive);
};

}  // namespace quindle
