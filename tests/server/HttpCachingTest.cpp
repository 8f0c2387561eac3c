/*
 * Tests how the server picks a content coding and matches entity tags, first as plain functions
 * and then through a live server that each fixture test reaches with a fresh TCP connection per
 * request. HttpAssetsTest::fetch sends one HTTP/1.1 request with chosen headers, method and Host,
 * and returns the parsed answer. field turns a missing header into the text "<absent>", so a
 * missing header and an expected value compare in one EXPECT_EQ. The tests check, in turn, coding
 * and Vary on the page, 304 revalidation and what follows it on the same connection, types and
 * caching per asset, the manifest's icons, addresses that carry the token, and refused paths and
 * methods.
 */
#include <gtest/gtest.h>

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/json.hpp>
#include <map>
#include <set>

#include "ServerFixture.h"
#include "server/HttpCaching.h"
#include "webclient/WebAssets.h"

namespace quindle {
namespace {

namespace http = boost::beast::http;

// Each row is an Accept-Encoding value, whether a gzip form exists, whether a brotli form exists,
// and the expected choice. Equal weights favour brotli when both exist, and a higher q wins:
// "gzip;q=1.0, br;q=0.5" gives gzip. A q of 0 excludes a coding. An out-of-range q ("gzip;q=2") or
// one that does not parse ("gzip;q=abc") keeps that coding from being chosen. Spaces around ';',
// empty list entries and letter case do not matter.
TEST(HttpCachingTest, TheCodingIsTheMostWantedOneAtHand) {
    using C = ContentCoding;
    const std::tuple<const char*, bool, bool, C> table[] = {
        {"", true, true, C::identity},
        {"gzip, deflate, br", true, true, C::brotli},
        {"gzip, deflate, br", true, false, C::gzip},
        {"gzip, deflate, br", false, false, C::identity},
        {"br", true, false, C::identity},
        {"GZIP", true, true, C::gzip},
        {"x-gzip", true, true, C::gzip},
        {"gzip;q=1.0, br;q=0.5", true, true, C::gzip},
        {"gzip; q=0.2, br ;q=0.8", true, true, C::brotli},
        {"br;q=0, gzip", true, true, C::gzip},
        {"br;q=0.000, gzip;q=0", true, true, C::identity},
        {"*", true, true, C::brotli},
        {"*;q=0.5, gzip;q=0.9", true, true, C::gzip},
        {"*;q=0", true, true, C::identity},
        {"identity", true, true, C::identity},
        {"gzip;q=2", true, true, C::identity},
        {"gzip;q=abc, br;q=0.1", true, true, C::brotli},
        {"deflate, compress", true, true, C::identity},
        {" , ,gzip", true, true, C::gzip},
    };
    for (const auto& [accept, gzip, brotli, expected] : table) {
        // The streamed value names the failing row's header in the failure message.
        EXPECT_EQ(chooseContentCoding(accept, gzip, brotli), expected) << '"' << accept << '"';
    }
}

// Each header is checked against the strong tag "\"abc\"". A listed tag, a weak W/ form of it and
// "*" all match. A tag that only starts the same way, an unquoted name, an empty header and a
// shorter tag do not.
TEST(HttpCachingTest, IfNoneMatchNamesATag) {
    const std::tuple<const char*, bool> table[] = {
        {"\"abc\"", true},     {"\"x\", \"abc\"", true}, {"W/\"abc\"", true}, {"*", true},
        {"\"abc-gz\"", false}, {"abc", false},           {"", false},         {"\"ab\"", false},
    };
    for (const auto& [header, names] : table) {
        EXPECT_EQ(ifNoneMatchNames(header, "\"abc\""), names) << header;
    }
}

class HttpAssetsTest : public test::ServerFixture {
  protected:
    using Response = http::response<http::string_body>;

    // A new io_context and connection per call, so no earlier exchange can affect this one. 11 is
    // HTTP/1.1, and Host defaults to loopback unless a test passes another name.
    Response fetch(const std::string& target,
                   const std::map<std::string, std::string>& headers = {},
                   http::verb method = http::verb::get, const std::string& host = "127.0.0.1") {
        boost::asio::io_context context;
        boost::beast::tcp_stream stream(context);
        stream.connect({boost::asio::ip::make_address("127.0.0.1"), port()});
        http::request<http::string_body> request(method, target, 11);
        request.set(http::field::host, host);
        for (const auto& [name, value] : headers) {
            request.set(name, value);
        }
        http::write(stream, request);
        boost::beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        // Bodies up to 8 MiB are read. A larger one makes http::read throw instead of returning.
        parser.body_limit(8 * 1024 * 1024);
        // A HEAD answer carries Content-Length but no body. Without skip the read would wait for
        // bytes that never come.
        parser.skip(method == http::verb::head);
        http::read(stream, buffer, parser);
        return parser.release();
    }

    template <typename Name>
    static std::string field(const Response& response, Name name) {
        const auto it = response.find(name);
        // "<absent>" stands for a missing header, so tests can compare it with an expected string
        // like any value.
        return it == response.end() ? "<absent>" : std::string(it->value());
    }
};

// Every coded form goes out only to a browser that asked for it, says so, and varies by it.
TEST_F(HttpAssetsTest, ThePageGoesOutInTheCodingTheBrowserAccepts) {
    const WebAsset& page = webClientPageAsset();
    // The columns are the Accept-Encoding sent (nullptr means the header is left out), the
    // expected Content-Encoding, and the expected body bytes.
    const std::tuple<const char*, const char*, std::string_view> table[] = {
        {"gzip, deflate, br", "br", page.brotli}, {"gzip, deflate", "gzip", page.gzip},
        {"br;q=0.1, gzip", "gzip", page.gzip},    {"identity", "<absent>", page.bytes},
        {nullptr, "<absent>", page.bytes},
    };
    for (const auto& [accept, coding, body] : table) {
        std::map<std::string, std::string> headers;
        if (accept) {
            headers["Accept-Encoding"] = accept;
        }
        const auto response = fetch("/", headers);
        SCOPED_TRACE(accept ? accept : "no Accept-Encoding");
        EXPECT_EQ(response.result(), http::status::ok);
        EXPECT_EQ(field(response, http::field::content_encoding), coding);
        // Vary stays on every answer, even the uncoded ones, because the choice still depended on
        // Accept-Encoding.
        EXPECT_EQ(field(response, http::field::vary), "Accept-Encoding");
        EXPECT_EQ(field(response, http::field::content_type), "text/html; charset=utf-8");
        EXPECT_EQ(field(response, http::field::cache_control), "no-cache");
        // Compared with EXPECT_TRUE so a failure reports no body bytes.
        EXPECT_TRUE(response.body() == body);
    }
    // If brotli were not smaller, preferring it over gzip would save nothing.
    EXPECT_LT(page.brotli.size(), page.gzip.size());
}

// A browser that holds the current representation gets 304 and no body; a stale or other
// coding's tag gets the full answer. Tags differ between codings of the same bytes.
TEST_F(HttpAssetsTest, AMatchingEntityTagIsAnsweredWithNotModified) {
    const auto gzipped = fetch("/", {{"Accept-Encoding", "gzip"}});
    const auto plain = fetch("/");
    const std::string gzipTag = field(gzipped, http::field::etag);
    const std::string plainTag = field(plain, http::field::etag);
    EXPECT_EQ(plainTag, webClientPageAsset().etag);
    // Each coding has its own tag, so a 304 can confirm the exact representation the browser
    // holds.
    EXPECT_NE(gzipTag, plainTag);

    // The 304 repeats the tag and the no-cache rule, so the browser's stored copy keeps both.
    const auto again = fetch("/", {{"Accept-Encoding", "gzip"}, {"If-None-Match", gzipTag}});
    EXPECT_EQ(again.result(), http::status::not_modified);
    EXPECT_TRUE(again.body().empty());
    EXPECT_EQ(field(again, http::field::etag), gzipTag);
    EXPECT_EQ(field(again, http::field::cache_control), "no-cache");

    // The plain coding's tag, an unknown tag and an empty header each get the full gzip body.
    for (const std::string& stale : {plainTag, std::string("\"0123\""), std::string("")}) {
        const auto full = fetch("/", {{"Accept-Encoding", "gzip"}, {"If-None-Match", stale}});
        EXPECT_EQ(full.result(), http::status::ok) << stale;
        EXPECT_EQ(full.body().size(), webClientPageAsset().gzip.size()) << stale;
    }
    // The connection stays usable after a 304: no body was expected and none was sent, so the
    // next answer on it starts where the browser looks for it.
    const auto both = test::rawExchange(
        port(),
        "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: *\r\n\r\n"
        "GET /manifest.webmanifest HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    // rfind with position 0 tests that the answer starts with the 304 status line.
    EXPECT_EQ(both.rfind("HTTP/1.1 304 Not Modified\r\n", 0), 0U) << both.substr(0, 200);
    const auto second = both.find("HTTP/1.1 200 OK\r\n");
    ASSERT_NE(second, std::string::npos);
    // The 200 status line must sit right after the 304's blank line. Any body bytes would push it
    // later, so its position is four less than the blank line's find.
    EXPECT_EQ(both.find("\r\n\r\nHTTP/1.1 200 OK"), second - 4) << "the 304 carried a body";
    // Searching from the second status line shows the manifest itself arrived after the 304.
    EXPECT_NE(both.find("\"start_url\"", second), std::string::npos);
}

TEST_F(HttpAssetsTest, AssetsHaveTheirTypesAndCachingRules) {
    // The fingerprinted font path has a name that changes with its bytes, so it alone gets the
    // immutable rule. The plain font path stays no-cache.
    const std::string font(iconFontAsset().fingerprintedPath);
    ASSERT_FALSE(font.empty());
    const std::tuple<std::string, const char*, const char*> table[] = {
        {"/favicon.ico", "image/x-icon", "no-cache"},
        {"/manifest.webmanifest", "application/manifest+json", "no-cache"},
        {"/sw.js", "text/javascript; charset=utf-8", "no-cache"},
        {"/offline.html", "text/html; charset=utf-8", "no-cache"},
        {"/assets/material-symbols.woff2", "font/woff2", "no-cache"},
        {font, "font/woff2", "public, max-age=31536000, immutable"},
    };
    for (const auto& [target, type, caching] : table) {
        const auto response = fetch(target, {{"Accept-Encoding", "gzip, br"}});
        EXPECT_EQ(response.result(), http::status::ok) << target;
        EXPECT_EQ(field(response, http::field::content_type), type) << target;
        EXPECT_EQ(field(response, http::field::cache_control), caching) << target;
        EXPECT_EQ(field(response, "Referrer-Policy"), "no-referrer") << target;
        EXPECT_NE(field(response, http::field::etag), "<absent>") << target;
    }
    // A real icon: an ICO header, not the page under another name.
    const auto favicon = fetch("/favicon.ico").body();
    // The length-taking constructor keeps the embedded NUL bytes; built from the literal alone,
    // the string would stop at its first NUL.
    EXPECT_EQ(favicon.substr(0, 4), std::string("\0\0\1\0", 4));
}

// Every icon the manifest lists must be served as PNG under the immutable rule. The sizes must be
// exactly the two listed, and at least one icon must be maskable.
TEST_F(HttpAssetsTest, TheManifestMakesTheAppInstallableWithoutTheToken) {
    const auto manifest = boost::json::parse(fetch("/manifest.webmanifest").body()).as_object();
    EXPECT_EQ(manifest.at("start_url").as_string(), "/");
    EXPECT_EQ(manifest.at("display").as_string(), "standalone");
    std::set<std::string> sizes;
    bool maskable = false;
    for (const auto& icon : manifest.at("icons").as_array()) {
        const std::string src(icon.at("src").as_string());
        const auto served = fetch(src);
        EXPECT_EQ(served.result(), http::status::ok) << src;
        EXPECT_EQ(field(served, http::field::content_type), "image/png") << src;
        EXPECT_EQ(field(served, http::field::cache_control), "public, max-age=31536000, immutable")
            << src;
        sizes.insert(std::string(icon.at("sizes").as_string()));
        maskable = maskable || icon.at("purpose").as_string() == "maskable";
    }
    EXPECT_EQ(sizes, (std::set<std::string>{"192x192", "512x512"}));
    EXPECT_TRUE(maskable);
}

// The token in an address must stay out of every cache (and out of Referer headers the page
// would send): the answer is never stored, carries no tag to revalidate, and no conditional
// request turns it into a 304 of a stored copy.
TEST_F(HttpAssetsTest, AnAnswerToAnAddressWithTheTokenIsNeverStored) {
    setValidToken("secret");
    for (const std::string target :
         {"/?t=secret", "/?x=1&t=secret", "/manifest.webmanifest?t=secret",
          "/assets/material-symbols.woff2?t=secret"}) {
        // "If-None-Match: *" answers other requests with 304, as the raw exchange above shows.
        // Here it must still give a full 200, reached through the tunnel host name.
        const auto response = fetch(target, {{"If-None-Match", "*"}, {"Accept-Encoding", "gzip"}},
                                    http::verb::get, "tunnel.example.test");
        EXPECT_EQ(response.result(), http::status::ok) << target;
        EXPECT_EQ(field(response, http::field::cache_control), "no-store") << target;
        EXPECT_EQ(field(response, http::field::etag), "<absent>") << target;
        EXPECT_EQ(field(response, "Referrer-Policy"), "no-referrer") << target;
        // The body must not echo the token anywhere.
        EXPECT_EQ(response.body().find("secret"), std::string::npos) << target;
    }
}

TEST_F(HttpAssetsTest, UnknownAddressesAndMethodsAreRefused) {
    // The paths include a fingerprint-shaped font name with the wrong hash and a bare directory,
    // both unknown to the server.
    for (const std::string target : {"/anything", "/index.html", "/assets/", "/assets/nothing.js",
                                     "/assets/material-symbols.000000000000.woff2", "//"}) {
        const auto response = fetch(target);
        EXPECT_EQ(response.result(), http::status::not_found) << target;
        EXPECT_EQ(field(response, http::field::content_type), "text/plain; charset=utf-8");
        EXPECT_NE(field(response, "Content-Security-Policy"), "<absent>");
    }
    const auto posted = fetch("/", {}, http::verb::post);
    EXPECT_EQ(posted.result(), http::status::method_not_allowed);
    EXPECT_EQ(field(posted, http::field::allow), "GET, HEAD");

    // HEAD negotiates the coding as GET does: Content-Length is the brotli size although no body
    // is sent.
    const auto head = fetch("/", {{"Accept-Encoding", "br"}}, http::verb::head);
    EXPECT_EQ(head.result(), http::status::ok);
    EXPECT_EQ(field(head, http::field::content_length),
              std::to_string(webClientPageAsset().brotli.size()));
}

}  // namespace
}  // namespace quindle
