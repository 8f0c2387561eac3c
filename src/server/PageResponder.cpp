#include "server/PageResponder.h"

#include <string>

#include "server/Admission.h"
#include "server/HttpCaching.h"
#include "server/SecurityHeaders.h"
#include "webclient/WebAssets.h"

namespace quindle {
namespace http = boost::beast::http;

namespace {

constexpr std::string_view kNotFound = "Not Found\n";
constexpr std::string_view kMethodNotAllowed = "Method Not Allowed\n";
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";

std::string_view pathOf(std::string_view target) {
    return target.substr(0, target.find_first_of("?#"));
}

std::string_view headerOf(const http::request<http::string_body>& request, http::field field) {
    const auto it = request.find(field);
    return it == request.end() ? std::string_view{} : std::string_view(it->value());
}

PageResponder::Response bare(http::status status, unsigned version, bool keepAlive) {
    PageResponder::Response response(status, version);
    addSecurityHeaders(response);
    response.keep_alive(keepAlive);
    return response;
}

void setBody(PageResponder::Response& response, std::string_view body, bool head) {
    if (head) {
        // A HEAD answer describes the body without sending it.
        response.content_length(body.size());
    } else {
        response.body() = {body.data(), body.size()};
        response.prepare_payload();
    }
}

PageResponder::Response plain(http::status status, std::string_view text,
                              const http::request<http::string_body>& request) {
    auto response = bare(status, request.version(), request.keep_alive());
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.set(http::field::cache_control, "no-cache");
    setBody(response, text, request.method() == http::verb::head);
    return response;
}

}  // namespace

PageResponder::Response PageResponder::respond(const http::request<http::string_body>& request) {
    const auto path = pathOf(request.target());
    const WebAsset* asset = findWebAsset(path);
    if (asset == nullptr) {
        return plain(http::status::not_found, kNotFound, request);
    }
    const bool head = request.method() == http::verb::head;
    if (!head && request.method() != http::verb::get) {
        auto response = plain(http::status::method_not_allowed, kMethodNotAllowed, request);
        response.set(http::field::allow, "GET, HEAD");
        return response;
    }

    const auto coding = chooseContentCoding(headerOf(request, http::field::accept_encoding),
                                            !asset->gzip.empty(), !asset->brotli.empty());
    std::string_view body = asset->bytes;
    std::string etag(asset->etag);
    if (coding != ContentCoding::identity) {
        // Each coding is its own representation, with its own tag.
        const bool brotli = coding == ContentCoding::brotli;
        body = brotli ? asset->brotli : asset->gzip;
        etag.insert(etag.size() - 1, brotli ? "-br" : "-gz");
    }

    // The address holds the access token: neither a cache nor the history may keep the answer,
    // and there is nothing to revalidate.
    const bool carriesToken = tokenFromTarget(request.target()).has_value();
    const bool conditional =
        !carriesToken && ifNoneMatchNames(headerOf(request, http::field::if_none_match), etag);
    auto response = bare(conditional ? http::status::not_modified : http::status::ok,
                         request.version(), request.keep_alive());
    response.set(http::field::cache_control, carriesToken                       ? "no-store"
                                             : path == asset->fingerprintedPath ? kImmutable
                                                                                : "no-cache");
    if (!carriesToken) {
        response.set(http::field::etag, etag);
    }
    if (!asset->gzip.empty() || !asset->brotli.empty()) {
        response.set(http::field::vary, "Accept-Encoding");
    }
    if (conditional) {
        response.prepare_payload();
        return response;
    }
    response.set(http::field::content_type, asset->contentType);
    if (coding != ContentCoding::identity) {
        response.set(http::field::content_encoding,
                     coding == ContentCoding::brotli ? "br" : "gzip");
    }
    setBody(response, body, head);
    return response;
}

PageResponder::Response PageResponder::accessDenied(unsigned version, bool keepAlive) {
    auto response = bare(http::status::forbidden, version, keepAlive);
    response.set(http::field::content_type, accessDeniedPageAsset().contentType);
    setBody(response, accessDeniedPage(), false);
    return response;
}

}  // namespace quindle
