#include "server/PairingEndpoint.h"

#include <boost/json.hpp>

#include "platform/AsciiText.h"
#include "platform/Log.h"
#include "server/AccessControl.h"
#include "server/SecurityHeaders.h"
#include "webclient/WebAssets.h"

namespace quindle {
namespace http = boost::beast::http;
namespace json = boost::json;

namespace {

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

std::optional<std::string_view> header(const Request& request, std::string_view name) {
    auto it = request.find(name);
    if (it == request.end()) {
        return std::nullopt;
    }
    return std::string_view(it->value());
}

std::optional<std::string_view> header(const Request& request, http::field name) {
    auto it = request.find(name);
    if (it == request.end()) {
        return std::nullopt;
    }
    return std::string_view(it->value());
}

Response answer(const Request& request, http::status status, std::string contentType,
                std::string body) {
    Response response(status, request.version());
    response.set(http::field::content_type, contentType);
    response.set(http::field::cache_control, "no-store");
    addSecurityHeaders(response);
    response.keep_alive(request.keep_alive());
    const bool head = request.method() == http::verb::head;
    if (head) {
        response.content_length(body.size());
    } else {
        response.body() = std::move(body);
        response.prepare_payload();
    }
    return response;
}

Response jsonAnswer(const Request& request, http::status status, const json::object& body) {
    return answer(request, status, "application/json", json::serialize(body));
}

Response failure(const Request& request, http::status status, std::string_view error) {
    json::object body;
    body["success"] = false;
    body["error"] = error;
    return jsonAnswer(request, status, body);
}

std::string_view pathOf(std::string_view target) {
    return target.substr(0, target.find('?'));
}

}  // namespace

RequestPeer describePeer(const Request& request, const boost::asio::ip::address& peer) {
    RequestPeer out{peer, false, peer.to_string()};
    const auto connecting = header(request, "Cf-Connecting-Ip");
    out.relayed = connecting || header(request, "Cf-Ray") || header(request, "X-Forwarded-For");
    if (connecting && peer.is_loopback()) {
        boost::system::error_code ec;
        const auto named = boost::asio::ip::make_address(std::string(*connecting), ec);
        out.address = (ec ? std::string("unknown") : named.to_string()) + " via the tunnel";
    } else if (out.relayed) {
        out.address += " (relayed)";
    }
    return out;
}

bool isPairingTarget(std::string_view target) {
    const auto path = pathOf(target);
    return path == "/pair" || path.starts_with("/pair/");
}

/// The origin whose page will hold the new secret: the Origin it sent, or for clients that
/// send none the scheme and Host they used.
static std::string pageOrigin(const Request& request, const RequestPeer& peer) {
    if (const auto origin = header(request, http::field::origin)) {
        return toLowerAscii(trimAscii(*origin));
    }
    const bool https = peer.relayed && header(request, "X-Forwarded-Proto").value_or("") == "https";
    return std::string(https ? "https://" : "http://") +
           toLowerAscii(header(request, http::field::host).value_or(""));
}

/// POST /pair/move from a paired page: a one-time secret with which the same phone's page at
/// another origin of this computer (its https address) takes over this device's credential.
static Response startMove(const Request& request, const RequestPeer& peer, AccessControl& access) {
    const auto admission = access.admit({header(request, http::field::host), request.target(),
                                         peer.peer, header(request, AccessControl::kSecretHeader),
                                         header(request, http::field::origin), peer.address});
    if (!admission || admission->kind != Admission::Kind::device) {
        return failure(request, http::status::forbidden, "This device is not paired.");
    }
    json::object body;
    body["success"] = true;
    body["secret"] = access.codes().issueMove(admission->deviceId);
    logLine("Pairing: device '" + admission->deviceName + "' from " + peer.address +
            " asked to move to https");
    return jsonAnswer(request, http::status::ok, body);
}

/// Redeems a move secret: the device it was issued for gets a new credential for @p who's
/// origin. Nothing when @p secret is no move secret (it may be a pairing link's).
static std::optional<AccessControl::PairingResult> finishMove(std::string_view secret,
                                                              const AccessControl::Pairer& who,
                                                              AccessControl& access) {
    const auto deviceId = access.codes().redeemMove(secret);
    if (!deviceId) {
        return std::nullopt;
    }
    auto issued = access.devices().moveToOrigin(*deviceId, who.address, who.origin);
    if (!issued) {
        return AccessControl::PairingResult{
            std::nullopt, "This device is no longer paired. Pair it again with a new code."};
    }
    logLine("Pairing: device '" + issued->device.name + "' moved its credential to " + who.origin);
    return AccessControl::PairingResult{std::move(issued), {}};
}

Response respondToPairing(const Request& request, const RequestPeer& peer, AccessControl* access) {
    const auto path = pathOf(request.target());
    const auto host = header(request, http::field::host);
    const bool read = request.method() == http::verb::get || request.method() == http::verb::head;
    if (path == "/pair" && read) {
        const auto page = pairingPage();
        return answer(request, http::status::ok, "text/html; charset=utf-8",
                      std::string(page.data(), page.size()));
    }
    if (access == nullptr) {
        return failure(request, http::status::not_found, "Pairing is not available");
    }
    const auto origin = header(request, http::field::origin);
    if (path == "/pair/status" && read) {
        const AccessControl::Request asked{host,      request.target(),
                                           peer.peer, header(request, AccessControl::kSecretHeader),
                                           origin,    peer.address};
        const auto admission = access->admit(asked);
        json::object body;
        body["paired"] = admission && admission->kind == Admission::Kind::device;
        body["admitted"] = admission.has_value();
        body["mayEnterCode"] = mayEnterPairingCode(host, peer.peer, peer.relayed);
        body["requirePairing"] = access->requirePairing();
        return jsonAnswer(request, http::status::ok, body);
    }
    const bool migrate = path == "/pair/migrate";
    const bool move = path == "/pair/move";
    if ((path != "/pair" && path != "/pair/redeem" && !migrate && !move) ||
        request.method() != http::verb::post) {
        return failure(request, http::status::not_found, "Not found");
    }
    // A page on another site must not be able to pair its visitor's browser with us; trading a
    // cookie or a credential needs the page itself to ask, so there the Origin must be present.
    if (!isSameOrigin(origin, host) || ((migrate || move) && !origin)) {
        return failure(request, http::status::forbidden, "Pairing must come from this page");
    }
    if (move) {
        return startMove(request, peer, *access);
    }
    const AccessControl::Pairer who{
        PairedDevices::nameFromUserAgent(header(request, http::field::user_agent).value_or("")),
        peer.address, pageOrigin(request, peer), PairingCodes::peerKey(peer.peer.to_string())};
    AccessControl::PairingResult result;
    bool movedHere = false;
    if (migrate) {
        const auto cookie = header(request, http::field::cookie);
        const auto secret =
            cookie ? cookieValue(*cookie, AccessControl::kCookieName) : std::nullopt;
        result = secret ? access->migrateCookie(*secret, who)
                        : AccessControl::PairingResult{std::nullopt, "This device is not paired."};
    } else {
        boost::system::error_code ec;
        const json::value parsed = json::parse(request.body(), ec);
        const json::object* message = !ec ? parsed.if_object() : nullptr;
        auto member = [&](const char* key) -> std::optional<std::string> {
            if (message == nullptr) {
                return std::nullopt;
            }
            const auto* value = message->if_contains(key);
            if (value == nullptr || !value->is_string() || value->get_string().size() > 256) {
                return std::nullopt;
            }
            return std::string(value->get_string());
        };
        if (path == "/pair/redeem") {
            if (auto secret = member("secret")) {
                // A move secret is redeemed only by the https page of this computer it was
                // asked for; any other secret is a pairing link's.
                auto moved = who.origin.starts_with("https://") && !peer.relayed
                                 ? finishMove(*secret, who, *access)
                                 : std::nullopt;
                movedHere = moved.has_value();
                result = moved ? std::move(*moved) : access->pairWithLink(*secret, who);
            } else {
                return failure(request, http::status::bad_request,
                               "Send the pairing link's secret");
            }
        } else if (auto code = member("code")) {
            result = access->pairWithCode(*code, mayEnterPairingCode(host, peer.peer, peer.relayed),
                                          who);
        } else if (auto token = member("token")) {
            result = access->pairWithToken(*token, who);
        } else {
            return failure(request, http::status::bad_request, "Send a pairing code");
        }
    }
    auto response = result.issued ? [&] {
        json::object body;
        body["success"] = true;
        body["deviceName"] = result.issued->device.name;
        // Only this origin's page receives the secret; it keeps it in its own storage.
        body["secret"] = result.issued->secret;
        if (movedHere) {
            body["moved"] = true;
        }
        return jsonAnswer(request, http::status::ok, body);
    }()
                                   : failure(request, http::status::forbidden, result.error);
    if (migrate) {
        // Whatever the outcome, the cookie has done its last service.
        response.set(http::field::set_cookie,
                     std::string(AccessControl::kCookieName) +
                         "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
    }
    return response;
}

}  // namespace quindle
