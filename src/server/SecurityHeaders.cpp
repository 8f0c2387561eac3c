#include "server/SecurityHeaders.h"

#include <set>

#include "platform/Sha256.h"
#include "webclient/WebAssets.h"

namespace quindle {
namespace http = boost::beast::http;

namespace {

/// The bodies of inline <tag>…</tag> elements (those without a src attribute).
void collectInline(std::string_view page, std::string_view tag, std::set<std::string>& hashes) {
    const std::string open = "<" + std::string(tag);
    const std::string close = "</" + std::string(tag) + ">";
    std::size_t at = 0;
    while ((at = page.find(open, at)) != std::string_view::npos) {
        const auto tagEnd = page.find('>', at);
        if (tagEnd == std::string_view::npos) {
            return;
        }
        const std::string_view attributes =
            page.substr(at + open.size(), tagEnd - at - open.size());
        const auto end = page.find(close, tagEnd);
        if (end == std::string_view::npos) {
            return;
        }
        // "<scripts" or "<styled" are other tags; a src attribute loads from 'self'.
        const bool sameTag = attributes.empty() || attributes.front() == ' ';
        if (sameTag && attributes.find(" src=") == std::string_view::npos) {
            hashes.insert("'sha256-" + sha256Base64(page.substr(tagEnd + 1, end - tagEnd - 1)) +
                          "'");
        }
        at = end + close.size();
    }
}

/// Event-handler attributes (onload="…") in markup, for 'unsafe-hashes'.
void collectHandlers(std::string_view page, std::set<std::string>& hashes) {
    std::size_t at = 0;
    while ((at = page.find(" on", at)) != std::string_view::npos) {
        std::size_t name = at + 3;
        while (name < page.size() && page[name] >= 'a' && page[name] <= 'z') {
            ++name;
        }
        if (name > at + 3 && page.substr(name, 2) == "=\"") {
            const auto end = page.find('"', name + 2);
            if (end == std::string_view::npos) {
                return;
            }
            hashes.insert("'sha256-" + sha256Base64(page.substr(name + 2, end - name - 2)) + "'");
            at = end;
        } else {
            at = name;
        }
    }
}

std::string joined(const std::set<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        out += " " + item;
    }
    return out;
}

}  // namespace

std::string contentSecurityPolicyFor(const std::vector<std::string_view>& pages) {
    std::set<std::string> scripts;
    std::set<std::string> styles;
    std::set<std::string> handlers;
    bool webFonts = false;
    for (const auto page : pages) {
        collectInline(page, "script", scripts);
        collectInline(page, "style", styles);
        collectHandlers(page, handlers);
        webFonts = webFonts || page.find("https://fonts.googleapis.com") != std::string_view::npos;
    }
    std::string policy = "default-src 'self'; script-src 'self'" + joined(scripts);
    if (!handlers.empty()) {
        policy += " 'unsafe-hashes'" + joined(handlers);
    }
    policy += "; style-src 'self'" + joined(styles);
    // A page that still names the public icon-font service gets exactly that service; once
    // the font is served from here the policy is 'self' only.
    if (webFonts) {
        policy += " https://fonts.googleapis.com";
    }
    policy += "; font-src 'self'";
    if (webFonts) {
        policy += " https://fonts.gstatic.com";
    }
    policy +=
        "; img-src 'self' data:; connect-src 'self'; manifest-src 'self'; object-src 'none'; "
        "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
    return policy;
}

const std::string& contentSecurityPolicy() {
    // Every page compiled in, so inline code added to any of them is allowed by its hash.
    static const std::string policy = [] {
        std::vector<std::string_view> pages;
        for (const auto& asset : webAssets()) {
            if (asset.contentType.starts_with("text/html")) {
                pages.push_back(asset.bytes);
            }
        }
        return contentSecurityPolicyFor(pages);
    }();
    return policy;
}

void addSecurityHeaders(http::fields& fields) {
    fields.set("Content-Security-Policy", contentSecurityPolicy());
    fields.set(http::field::x_frame_options, "DENY");
    fields.set("Referrer-Policy", "no-referrer");
    fields.set("X-Content-Type-Options", "nosniff");
}

}  // namespace quindle
