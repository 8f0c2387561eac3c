#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>

namespace quindle {

/// @brief The answer to an ordinary HTTP request for the web client: the page shell at "/" and
/// the compiled-in assets (webclient/WebAssets.h) at their addresses; 404 elsewhere. None of it
/// holds deck data (the deck travels only over an admitted WebSocket), so it is served to
/// anyone, an unpaired browser included: the page is what shows the way to pair.
///
/// Each asset goes out in the coding the browser prefers (brotli, gzip, identity), with a strong
/// entity tag and a 304 to a matching If-None-Match. The page and the fixed-address assets are
/// revalidated on every use (no-cache); content-addressed assets are cached for a year; an
/// answer to an address that carries the access token is never stored.
class PageResponder {
  public:
    using Response = boost::beast::http::response<boost::beast::http::span_body<const char>>;

    static Response respond(
        const boost::beast::http::request<boost::beast::http::string_body>& request);

    /// 403 with the Access Denied page, used to refuse WebSocket upgrades.
    static Response accessDenied(unsigned version, bool keepAlive);
};

}  // namespace quindle
