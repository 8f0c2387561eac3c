#pragma once

#include <boost/asio/ip/address.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quindle {

/// Answers whether an offered access token is the current one (TunnelService::validateToken).
using TokenValidator = std::function<bool(std::optional<std::string_view>)>;

/// @brief The host part of a Host header value: port removed, IPv6 brackets kept
/// ("[::1]:8765" → "[::1]", "Example.local:80" → "example.local"); lowercased.
std::string hostWithoutPort(std::string_view hostHeader);

/// @brief True when the Host names this machine or the local network: "localhost", 127.0.0.1,
/// or an IPv4 literal in 10.0.0.0/8 or 192.168.0.0/16.
bool isLocalHostName(std::string_view hostHeader);

/// @brief True for loopback, link-local and private (RFC 1918) peers.
bool isLocalPeer(const boost::asio::ip::address& peer);

/// @brief The access token carried in a request target: the value of the last "t=" piece of
/// the query, taken as received (no percent-decoding); nothing when there is none.
std::optional<std::string> tokenFromTarget(std::string_view target);

/// @brief Admission of an HTTP request or WebSocket upgrade. A request is admitted without a
/// token only when both its Host names a local host and the TCP peer itself is local, so that
/// requests relayed through the tunnel (which arrive from loopback with a public Host) still
/// need the token.
bool isAdmitted(std::optional<std::string_view> hostHeader, std::string_view target,
                const boost::asio::ip::address& peer, const TokenValidator& validateToken);

/// @brief True when @p hostHeader is a well-formed Host value: a host name of letters, digits,
/// '-', '.' and '_', an IPv4 literal or a bracketed IPv6 literal, with an optional decimal
/// port. Anything else (spaces, '@', a path, several values) is answered 400.
bool isValidHostHeader(std::string_view hostHeader);

/// @brief What a WebSocket upgrade's Sec-WebSocket-Protocol offers: whether it names @p protocol,
/// and the value of the first entry that starts with @p secretPrefix (the page's device secret).
struct OfferedProtocols {
    bool offersProtocol = false;
    std::optional<std::string> secret;
};
OfferedProtocols parseOfferedProtocols(std::string_view header, std::string_view protocol,
                                       std::string_view secretPrefix);

/// @brief The value of cookie @p name in a Cookie header; nothing when absent or empty.
std::optional<std::string> cookieValue(std::string_view cookieHeader, std::string_view name);

/// @brief True when a pairing code may be typed from this request: the peer is on this
/// computer or the local network, and a request from the loopback names a loopback host
/// (the tunnel relays from the loopback with its public name, and through the tunnel the
/// access token is the way in). @p relayed: the request carries a tunnel relay's headers.
bool mayEnterPairingCode(std::optional<std::string_view> hostHeader,
                         const boost::asio::ip::address& peer, bool relayed);

/// @brief Same-origin check for browser WebSocket upgrades: an Origin, when present, must name
/// the Host's host and port (scheme http or https, default ports folded).
bool isSameOrigin(std::optional<std::string_view> origin,
                  std::optional<std::string_view> hostHeader);

}  // namespace quindle
