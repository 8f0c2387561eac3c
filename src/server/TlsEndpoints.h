#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string_view>

namespace quindle {

struct ServerServices;

/// @brief True for the addresses that help a phone trust this computer, served to anyone over
/// both protocols: "/ca.crt", "/ca.mobileconfig", "/tls-ok" and "/secure".
[[nodiscard]] bool isTlsTarget(std::string_view target);

/// @brief The answers at those addresses:
/// - GET /ca.crt: the authority's certificate (DER, `application/x-x509-ca-cert`), which
///   Android installs as a CA certificate;
/// - GET /ca.mobileconfig: the profile that installs it on an iPhone or iPad
///   (`application/x-apple-aspen-config`);
/// - GET /tls-ok: 204, so that a page on http can tell whether the https address opens;
/// - GET /secure: the page that tells how to trust this computer on a phone, and moves a
///   paired page to the https address once it opens.
/// 404 when @p services has no authority.
boost::beast::http::response<boost::beast::http::string_body> respondToTlsTarget(
    const boost::beast::http::request<boost::beast::http::string_body>& request,
    const ServerServices& services);

/// @brief Lets the scripts of a page served over plain http reach the https address of the
/// same @p host (the Host field, "address:port"): adds "https://<host>" to the policy's
/// connect-src in @p fields, so the page can tell when this phone trusts the computer.
/// Leaves the policy as it is for a Host that is not a plain address and port.
void allowHttpsProbe(boost::beast::http::fields& fields, std::string_view host);

/// @brief The answer to plain HTTP from another computer while https is required: a GET or
/// HEAD is sent to the same address over https (307, not cached, since the setting can be
/// switched back), anything else is refused with a sentence saying why.
/// @param host the request's Host field, already checked
boost::beast::http::response<boost::beast::http::string_body> httpsOnlyResponse(
    const boost::beast::http::request<boost::beast::http::string_body>& request,
    std::string_view host);

}  // namespace quindle
