/*
 * Serves the few endpoints that help a phone trust this computer's certificate authority, and
 * builds the redirect used while https is required. isTlsTarget matches a target by its path
 * alone, and respondToTlsTarget picks the answer by that same path. Every answer goes through
 * answer(), which adds the security headers and no-cache, copies the request's keep-alive and
 * handles HEAD. allowHttpsProbe widens the page's content policy so its scripts may contact the
 * https address of the same Host.
 */
#include "server/TlsEndpoints.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "remote/MobileConfig.h"
#include "server/SecurityHeaders.h"
#include "server/ServerServices.h"
#include "webclient/WebAssets.h"

namespace quindle {
namespace http = boost::beast::http;

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr std::string_view kCertificatePath = "/ca.crt";
constexpr std::string_view kProfilePath = "/ca.mobileconfig";
constexpr std::string_view kProbePath = "/tls-ok";
constexpr std::string_view kSecurePath = "/secure";

// Cuts the query or fragment: "/ca.crt?x=1" gives "/ca.crt". With neither, find_first_of returns
// npos and substr keeps the whole target.
std::string_view pathOf(std::string_view target) {
    return target.substr(0, target.find_first_of("?#"));
}

Response answer(const Request& request, http::status status, std::string_view contentType,
                std::string body) {
    Response response(status, request.version());
    addSecurityHeaders(response);
    response.set(http::field::cache_control, "no-cache");
    response.keep_alive(request.keep_alive());
    if (!contentType.empty()) {
        response.set(http::field::content_type, contentType);
    }
    // A HEAD answer states the length the GET body would have but carries no body. For GET,
    // prepare_payload sets the length from the body.
    if (request.method() == http::verb::head) {
        response.content_length(body.size());
    } else {
        response.body() = std::move(body);
        response.prepare_payload();
    }
    return response;
}

}  // namespace

bool isTlsTarget(std::string_view target) {
    const auto path = pathOf(target);
    return path == kCertificatePath || path == kProfilePath || path == kProbePath ||
           path == kSecurePath;
}

void allowHttpsProbe(http::fields& fields, std::string_view host) {
    // The Host is checked before a response is made, but it goes into a header of ours: only
    // the characters of a name or address and a port.
    const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' ||
               c == ':' || c == '[' || c == ']';
    });
    const auto it = fields.find("Content-Security-Policy");
    // There is no policy header or the Host failed the check, so the fields stay as they are.
    if (!plain || it == fields.end()) {
        return;
    }
    std::string policy(it->value());
    constexpr std::string_view kConnect = "connect-src 'self'";
    const auto at = policy.find(kConnect);
    if (at == std::string::npos) {
        return;
    }
    policy.insert(at + kConnect.size(), " https://" + std::string(host));
    fields.set("Content-Security-Policy", policy);
}

Response respondToTlsTarget(const Request& request, const ServerServices& services) {
    // Only GET and HEAD are served here; any other method gets 405 with an Allow header.
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        auto response = answer(request, http::status::method_not_allowed,
                               "text/plain; charset=utf-8", "Method Not Allowed\n");
        response.set(http::field::allow, "GET, HEAD");
        return response;
    }
    const auto path = pathOf(request.target());
    if (path == kProbePath) {
        // The probe is an empty 204. Its no-store replaces answer()'s no-cache, so each check
        // reaches the server.
        auto response = answer(request, http::status::no_content, {}, {});
        response.set(http::field::cache_control, "no-store");
        return response;
    }
    if (path == kSecurePath) {
        const WebAsset* page = findWebAsset(kSecurePath);
        // 404 when the page asset is missing or no authority certificate source is set.
        if (page == nullptr || !services.authorityCertificate) {
            return answer(request, http::status::not_found, "text/plain; charset=utf-8",
                          "Not Found\n");
        }
        auto response =
            answer(request, http::status::ok, page->contentType, std::string(page->bytes));
        if (const auto host = request.find(http::field::host); host != request.end()) {
            allowHttpsProbe(response, host->value());
        }
        return response;
    }
    // Any path that reaches here is taken as the profile. Callers must pass only targets that
    // isTlsTarget accepted.
    const auto& source =
        path == kCertificatePath ? services.authorityCertificate : services.authorityProfile;
    if (!source) {
        return answer(request, http::status::not_found, "text/plain; charset=utf-8", "Not Found\n");
    }
    // The content type follows the path, and the body is produced by calling the source on each
    // request.
    auto response = answer(request, http::status::ok,
                           path == kCertificatePath ? std::string_view("application/x-x509-ca-cert")
                                                    : kMobileConfigContentType,
                           source());
    // A download to install, named after the computer's authority rather than the address.
    response.set(http::field::content_disposition,
                 path == kCertificatePath ? "attachment; filename=\"quindle-ca.crt\""
                                          : "attachment; filename=\"quindle-ca.mobileconfig\"");
    return response;
}

Response httpsOnlyResponse(const Request& request, std::string_view host) {
    // A method other than GET or HEAD gets 403. keep_alive(false) ends the connection after this
    // answer.
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
        auto response = answer(request, http::status::forbidden, "text/plain; charset=utf-8",
                               "This computer accepts the deck only over https. Open https://" +
                                   std::string(host) + "/ once this phone trusts the computer.\n");
        response.keep_alive(false);
        return response;
    }
    // A 307 keeps the method, so a HEAD is redirected as a HEAD. The Location repeats the full
    // target, query included, under the given host.
    auto response = answer(request, http::status::temporary_redirect, "text/plain; charset=utf-8",
                           "Moved to https\n");
    response.set(http::field::location,
                 "https://" + std::string(host) + std::string(request.target()));
    response.set(http::field::cache_control, "no-store");
    return response;
}

}  // namespace quindle
