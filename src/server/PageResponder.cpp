#include "server/PageResponder.h"

#include "server/Admission.h"
#include "server/SecurityHeaders.h"
#include "webclient/WebAssets.h"

namespace quindle {
namespace http = boost::beast::http;

namespace {

std::string_view pathOf(std::string_view target) {
    return target.substr(0, target.find_first_of("?#"));
}

PageResponder::Response page(http::status status, std::string_view body, unsigned version,
                             bool keepAlive, bool head, bool carriesCredential,
                             std::string_view contentType = "text/html; charset=utf-8") {
    PageResponder::Response response(status, version);
    response.set(http::field::content_type, contentType);
    addSecurityHeaders(response);
    if (carriesCredential) {
        // The address holds the access token: neither a cache nor the history keeps the answer.
        response.set(http::field::cache_control, "no-store");
    } else if (status == http::status::ok) {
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

PageResponder::Response PageResponder::respond(const http::request<http::string_body>& request) {
    const bool head = request.method() == http::verb::head;
    // The assets are public (the same for every install) and hold nothing of the deck, so they
    // are served to anyone, like the page shell.
    if (const auto* asset = findWebAsset(pathOf(request.target())); asset && asset->path != "/") {
        return page(http::status::ok, asset->bytes, request.version(), request.keep_alive(), head,
                    false, asset->contentType);
    }
    const bool carriesToken = tokenFromTarget(request.target()).has_value();
    return page(http::status::ok, webClientPage(), request.version(), request.keep_alive(), head,
                carriesToken);
}

PageResponder::Response PageResponder::accessDenied(unsigned version, bool keepAlive) {
    return page(http::status::forbidden, accessDeniedPage(), version, keepAlive, false, false);
}

}  // namespace quindle
