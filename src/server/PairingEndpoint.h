#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>
#include <string_view>

namespace quindle {

class AccessControl;

/// @brief Where a request came from, as admission and the audit log see it.
struct RequestPeer {
    boost::asio::ip::address peer;
    /// The request carries a tunnel relay's headers (it came in through remote access).
    bool relayed = false;
    /// The peer address as logged and stored; through the tunnel, the address the relay
    /// names, marked as such.
    std::string address;
};

RequestPeer describePeer(
    const boost::beast::http::request<boost::beast::http::string_body>& request,
    const boost::asio::ip::address& peer);

/// @brief True for the pairing endpoints: "/pair" and below.
bool isPairingTarget(std::string_view target);

/// @brief The pairing endpoints:
/// - GET /pair: the "Pair this device" page;
/// - GET /pair/status: {"paired", "admitted", "mayEnterCode", "requirePairing"} for this
///   browser (its page shows its secret in the X-Quindle-Device header);
/// - POST /pair with {"code": "123456"} or {"token": "…"}, POST /pair/redeem with {"secret"}
///   (a pairing link's): pairs this browser; the answer {"success", "deviceName", "secret"}
///   hands the device secret to this origin's page only; {"success": false, "error": …} with
///   403 when refused;
/// - POST /pair/migrate: trades an older version's device cookie for a page-held secret (same
///   answer), and clears the cookie;
/// - POST /pair/move from a paired page (its secret in the X-Quindle-Device header):
///   {"success", "secret"}, a one-time move secret; redeemed at /pair/redeem by this
///   computer's https page, it gives the same device entry (id and name) a credential for that
///   origin, and the old one stops working at once.
/// Every answer is `no-store`: they carry codes, tokens or credentials.
boost::beast::http::response<boost::beast::http::string_body> respondToPairing(
    const boost::beast::http::request<boost::beast::http::string_body>& request,
    const RequestPeer& peer, AccessControl* access);

}  // namespace quindle
