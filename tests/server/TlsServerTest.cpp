#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "NetworkNamespace.h"
#include "ServerFixture.h"
#include "platform/Sha256.h"
#include "remote/CertificateAuthority.h"
#include "remote/MobileConfig.h"
#include "server/ServerTls.h"

namespace quindle {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr auto kRequestTimeout = 150ms;

bool connectSocket(int fd, std::uint16_t port, const std::string& address) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    return fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

/// True when the server closes @p fd within @p limit (the peer sees the end or a reset).
bool closedWithin(int fd, std::chrono::milliseconds limit) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(limit.count())) != 1) {
        return false;
    }
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

struct Reply {
    int status = 0;  ///< 0: no answer (the handshake or the exchange failed)
    http::response<http::string_body> message;
};

/// A request sent the way the tests need it: a WebSocket upgrade or not, with or without
/// the deck's credential.
struct Request {
    http::verb method = http::verb::get;
    std::string target = "/";
    std::string host;
    std::string origin;
    std::string secret;  ///< offered as the deck's subprotocol when set
    bool upgrade = false;
    std::string deviceHeader;  ///< shown in X-Quindle-Device when set
    std::string body;          ///< sent as JSON when set
};

Request to(std::string target, http::verb method = http::verb::get) {
    Request request;
    request.method = method;
    request.target = std::move(target);
    return request;
}

/// A WebSocket upgrade at "/" from a page of @p origin offering @p secret.
Request upgradeFrom(std::string origin, std::string secret) {
    Request request;
    request.origin = std::move(origin);
    request.secret = std::move(secret);
    request.upgrade = true;
    return request;
}

/// A POST of @p body (JSON) to @p target from a page of @p origin.
Request postFrom(std::string target, std::string origin, std::string body,
                 std::string deviceHeader = {}) {
    Request request = to(std::move(target), http::verb::post);
    request.origin = std::move(origin);
    request.body = std::move(body);
    request.deviceHeader = std::move(deviceHeader);
    return request;
}

/// The member @p key of a JSON answer, as text ("" when it is not a string).
std::string jsonText(const std::string& body, const char* key) {
    boost::system::error_code ec;
    const auto parsed = boost::json::parse(body, ec);
    const auto* value = !ec && parsed.is_object() ? parsed.get_object().if_contains(key) : nullptr;
    return value != nullptr && value->is_string() ? std::string(value->get_string()) : "";
}

class TlsServerTest : public test::ServerFixture {
  protected:
    void SetUp() override {
        requirePairing = true;
        ASSERT_TRUE(network.ready()) << "needs root for a network namespace";
        ServerFixture::SetUp();
    }

    void customize(ServerServices& services) override {
        const auto issued = authority.issueServerCertificate(
            {"127.0.0.1", network.hostAddress(), "203.0.113.9"}, "desk");
        auto tls = std::make_shared<ServerTls>();
        tls->use(issued.certificatePem, issued.privateKeyPem);
        services.tls = tls;
        services.authorityCertificate = [this] { return authority.certificateDer(); };
        services.authorityProfile = [this] {
            return mobileConfigProfile(authority.certificateDer(), authority.commonName(), [] {
                return std::string("6F2B3A58-0F1E-4B7C-9D3E-2A1B0C9D8E7F");
            });
        };
        services.httpsRequired = [this] { return required.load(); };
        services.requestTimeout = kRequestTimeout;
    }

    /// A connected socket: from the namespace (another computer on the LAN) or loopback.
    int connected(bool fromLan) {
        int fd = -1;
        if (fromLan) {
            fd = network.socketsInside(1).front();
            if (!connectSocket(fd, port(), network.hostAddress())) {
                ::close(fd);
                return -1;
            }
        } else {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (!connectSocket(fd, port(), "127.0.0.1")) {
                ::close(fd);
                return -1;
            }
        }
        timeval limit{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return fd;
    }

    std::string address(bool fromLan) const {
        return fromLan ? network.hostAddress() : std::string("127.0.0.1");
    }

    /// Sends @p request on a new connection, over TLS (verifying the server against the
    /// authority for the address it connects to) or plain HTTP.
    Reply exchange(bool tls, bool fromLan, Request request) {
        asio::io_context context;
        tcp::socket socket(context);
        const int fd = connected(fromLan);
        if (fd < 0) {
            return {};
        }
        socket.assign(tcp::v4(), fd);
        if (request.host.empty()) {
            request.host = address(fromLan) + ":" + std::to_string(port());
        }
        http::request<http::string_body> message(request.method, request.target, 11);
        message.set(http::field::host, request.host);
        if (!request.origin.empty()) {
            message.set(http::field::origin, request.origin);
        }
        if (!request.deviceHeader.empty()) {
            message.set("X-Quindle-Device", request.deviceHeader);
        }
        if (!request.body.empty()) {
            message.set(http::field::content_type, "application/json");
            message.body() = request.body;
        }
        if (request.upgrade) {
            message.set(http::field::connection, "Upgrade");
            message.set(http::field::upgrade, "websocket");
            message.set(http::field::sec_websocket_version, "13");
            message.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
            message.set(http::field::sec_websocket_protocol,
                        request.secret.empty() ? std::string("quindle")
                                               : "quindle, quindle.auth." + request.secret);
        }
        message.prepare_payload();
        Reply reply;
        boost::system::error_code ec;
        boost::beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.skip(request.method == http::verb::head);
        if (tls) {
            asio::ssl::context client(asio::ssl::context::tls_client);
            const std::string pem = authority.certificatePem();
            client.add_certificate_authority(asio::buffer(pem));
            client.set_verify_mode(asio::ssl::verify_peer);
            asio::ssl::stream<tcp::socket&> stream(socket, client);
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream.native_handle()),
                                          address(fromLan).c_str());
            stream.handshake(asio::ssl::stream_base::client, ec);
            if (!ec) {
                http::write(stream, message, ec);
            }
            if (!ec) {
                http::read(stream, buffer, parser, ec);
            }
        } else {
            http::write(socket, message, ec);
            if (!ec) {
                http::read(socket, buffer, parser, ec);
            }
        }
        if (!ec) {
            reply.message = parser.release();
            reply.status = reply.message.result_int();
        }
        return reply;
    }

    std::string origin(bool tls, bool fromLan) const {
        return std::string(tls ? "https://" : "http://") + address(fromLan) + ":" +
               std::to_string(port());
    }

    test::NetworkNamespace network;
    CertificateAuthority authority{dir / "authority", "desk"};
    std::atomic<bool> required{false};
};

/// Writes @p text to @p path.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST_F(TlsServerTest, OpenSslVerifiesTheServerAgainstTheServedAuthorityOnTheLanAddress) {
    const auto served = exchange(false, true, to("/ca.crt"));
    ASSERT_EQ(served.status, 200);
    writeFile(dir / "ca.der", served.message.body());
    // The file a phone downloads is the authority itself, in the form Android installs.
    test::ChildProcess convert("/usr/bin/openssl",
                               {"x509", "-inform", "DER", "-in", (dir / "ca.der").string(), "-out",
                                (dir / "ca.crt").string()},
                               {});
    ASSERT_EQ(convert.wait(), 0) << convert.output();
    const std::string lan = network.hostAddress() + ":" + std::to_string(port());
    test::ChildProcess client(
        "/bin/sh",
        {"-c", "ip netns exec " + network.name() + " openssl s_client -connect " + lan +
                   " -verify_return_error -verify_ip " + network.hostAddress() + " -CAfile " +
                   (dir / "ca.crt").string() + " </dev/null"},
        {});
    const int status = client.wait();
    EXPECT_EQ(status, 0) << client.output();
    EXPECT_NE(client.output().find("Verify return code: 0 (ok)"), std::string::npos)
        << client.output();
    // The public address asked for was left out: one outside the constraints would make every
    // verifier refuse the whole certificate.
    EXPECT_EQ(client.output().find("203.0.113.9"), std::string::npos);
}

TEST_F(TlsServerTest, OnePortAnswersBothProtocolsAndServesTheAuthorityOnBoth) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        const auto page = exchange(tls, true, to("/"));
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.message.body().find("<html"), std::string::npos);
        // Phones that have not trusted the authority keep using the same address over http.
        EXPECT_EQ(page.message.count(http::field::strict_transport_security), 0U);

        const auto certificate = exchange(tls, true, to("/ca.crt"));
        EXPECT_EQ(certificate.status, 200);
        EXPECT_EQ(certificate.message[http::field::content_type], "application/x-x509-ca-cert");
        EXPECT_EQ(certificate.message.body(), authority.certificateDer());

        const auto profile = exchange(tls, true, to("/ca.mobileconfig"));
        EXPECT_EQ(profile.status, 200);
        EXPECT_EQ(profile.message[http::field::content_type], kMobileConfigContentType);
        EXPECT_NE(profile.message.body().find("com.apple.security.root"), std::string::npos);

        EXPECT_EQ(exchange(tls, true, to("/tls-ok")).status, 204);
        EXPECT_EQ(exchange(tls, true, to("/ca.crt", http::verb::post)).status, 405);
    }
}

TEST_F(TlsServerTest, BothProtocolsAdmitTheSameWay) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        const auto paired = devices.pair("Phone", network.peerAddress(), origin(tls, true));
        const auto other = devices.pair("Other", network.peerAddress(), origin(!tls, true));
        const struct {
            const char* name;
            std::string secret;
            std::string origin;
            int status;
        } cases[] = {
            {"no credential", "", origin(tls, true), 403},
            {"paired from this origin", paired.secret, origin(tls, true), 101},
            {"a foreign page", paired.secret, "http://evil.example", 403},
            // The secret belongs to one origin: the same phone over the other protocol is
            // another page and must be moved there, not admitted.
            {"paired from the other protocol's origin", other.secret, origin(tls, true), 403},
        };
        for (const auto& c : cases) {
            const auto reply = exchange(tls, true, upgradeFrom(c.origin, c.secret));
            EXPECT_EQ(reply.status, c.status) << c.name;
        }
    }
}

TEST_F(TlsServerTest, AStalledOrDrippingHandshakeTimesOutLikeSlowHeadersAndWaitsForAdmission) {
    // The first bytes of a ClientHello record: enough to be taken for TLS, never completed.
    const std::string start("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    const int stalled = connected(true);
    ASSERT_GE(stalled, 0);
    ASSERT_EQ(::send(stalled, start.data(), start.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(start.size()));
    EXPECT_TRUE(eventually([&] { return server->connectionBudget().unadmitted() == 1; }))
        << "a connection in its handshake waits for admission like any other";
    EXPECT_TRUE(closedWithin(stalled, 2s));
    ::close(stalled);

    // Bytes that keep coming do not move the deadline: the handshake as a whole has the time
    // of one request's headers.
    const int dripping = connected(true);
    ASSERT_GE(dripping, 0);
    bool closed = false;
    std::size_t sent = 0;
    const std::size_t toSend = 40;  // 40 × 25 ms, far beyond the time-out
    while (sent < toSend && !closed) {
        const char byte = sent < start.size() ? start[sent] : '\0';
        if (::send(dripping, &byte, 1, MSG_NOSIGNAL) != 1) {
            closed = true;
            break;
        }
        ++sent;
        closed = closedWithin(dripping, 25ms);
    }
    EXPECT_TRUE(closed) << "still open after " << sent << " bytes";
    EXPECT_LT(sent, toSend);
    ::close(dripping);
    EXPECT_TRUE(eventually([&] { return server->connectionBudget().unadmitted() == 0; }));
}

TEST_F(TlsServerTest, AnIdleTlsConnectionTimesOutLikeAnIdlePlainOne) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        asio::io_context context;
        tcp::socket socket(context);
        const int fd = connected(true);
        ASSERT_GE(fd, 0);
        socket.assign(tcp::v4(), fd);
        asio::ssl::context client(asio::ssl::context::tls_client);
        asio::ssl::stream<tcp::socket&> stream(socket, client);
        if (tls) {
            boost::system::error_code ec;
            stream.handshake(asio::ssl::stream_base::client, ec);  // unverified: only timing
            ASSERT_FALSE(ec) << ec.message();
            // Session tickets may follow the handshake: read through them to the end, which
            // must come before the socket's 2 s receive limit.
            char byte = 0;
            while (!ec) {
                stream.read_some(asio::buffer(&byte, 1), ec);
            }
            EXPECT_NE(ec, asio::error::would_block) << "still open";
            EXPECT_NE(ec, asio::error::try_again) << "still open";
        } else {
            EXPECT_TRUE(closedWithin(fd, 2s));
        }
    }
}

TEST_F(TlsServerTest, RequiringHttpsLeavesOtherComputersOnlyTheAuthorityAndARedirect) {
    required = true;
    const auto paired = devices.pair("Phone", network.peerAddress(), origin(false, true));
    const std::string lan = network.hostAddress() + ":" + std::to_string(port());

    const auto page = exchange(false, true, to("/?x=1"));
    EXPECT_EQ(page.status, 307);
    EXPECT_EQ(page.message[http::field::location], "https://" + lan + "/?x=1");
    EXPECT_EQ(exchange(false, true, to("/ca.crt")).status, 200);
    EXPECT_EQ(exchange(false, true, to("/ca.mobileconfig")).status, 200);
    EXPECT_EQ(exchange(false, true, to("/tls-ok")).status, 204);
    // No pairing and no deck over plain http, not even for a phone paired there before.
    const auto pairing = exchange(false, true, to("/pair", http::verb::post));
    EXPECT_EQ(pairing.status, 403);
    EXPECT_NE(pairing.message.body().find("only over https"), std::string::npos);
    EXPECT_NE(exchange(false, true, upgradeFrom(origin(false, true), paired.secret)).status, 101);

    // https is served in full; so is http on this computer, whose browser does not trust the
    // authority.
    EXPECT_EQ(exchange(true, true, to("/")).status, 200);
    EXPECT_EQ(exchange(false, false, to("/")).status, 200);
    EXPECT_EQ(exchange(false, false, to("/pair/status")).status, 200);

    required = false;
    EXPECT_EQ(exchange(false, true, to("/")).status, 200);
}

TEST_F(TlsServerTest, ATlsConnectionEndsWithCloseNotifyAfterItsLastAnswer) {
    asio::io_context context;
    tcp::socket socket(context);
    const int fd = connected(true);
    ASSERT_GE(fd, 0);
    socket.assign(tcp::v4(), fd);
    asio::ssl::context client(asio::ssl::context::tls_client);
    asio::ssl::stream<tcp::socket&> stream(socket, client);
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::client, ec);
    ASSERT_FALSE(ec) << ec.message();
    http::request<http::string_body> request(http::verb::get, "/tls-ok", 11);
    request.set(http::field::host, address(true) + ":" + std::to_string(port()));
    request.keep_alive(false);
    http::write(stream, request, ec);
    ASSERT_FALSE(ec) << ec.message();
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(response.result_int(), 204);
    // A clean end (the peer's close_notify) reads as eof; a bare TCP close as truncation.
    char byte = 0;
    stream.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_EQ(ec, asio::error::eof) << ec.message();
}

TEST_F(TlsServerTest, APairedPageMovesItsCredentialToHttpsOnceAndKeepsItsDeviceEntry) {
    const std::string httpPage = origin(false, true);
    const std::string httpsPage = origin(true, true);
    const auto phone = devices.pair("Pixel", network.peerAddress(), httpPage);
    const auto other = devices.pair("Other", network.peerAddress(), httpPage);

    // Only the paired page itself may ask for a move secret.
    const struct {
        const char* name;
        Request request;
    } refused[] = {
        {"no credential", postFrom("/pair/move", httpPage, "{}")},
        {"a made-up credential", postFrom("/pair/move", httpPage, "{}", "made-up")},
        {"a foreign page", postFrom("/pair/move", "http://evil.example", "{}", phone.secret)},
        {"no Origin", postFrom("/pair/move", "", "{}", phone.secret)},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(exchange(false, true, c.request).status, 403) << c.name;
    }
    EXPECT_EQ(exchange(true, true, postFrom("/pair/move", httpsPage, "{}", phone.secret)).status,
              403)
        << "the credential shown by the page of another origin";

    const auto asked = exchange(false, true, postFrom("/pair/move", httpPage, "{}", phone.secret));
    ASSERT_EQ(asked.status, 200) << asked.message.body();
    EXPECT_EQ(asked.message[http::field::cache_control], "no-store");
    const std::string move = jsonText(asked.message.body(), "secret");
    ASSERT_FALSE(move.empty());
    const std::string redeem = boost::json::serialize(boost::json::object{{"secret", move}});

    // Redeemed by a plain http page it is no pairing link, and stays unused.
    EXPECT_EQ(exchange(false, true, postFrom("/pair/redeem", httpPage, redeem)).status, 403);
    const auto moved = exchange(true, true, postFrom("/pair/redeem", httpsPage, redeem));
    ASSERT_EQ(moved.status, 200) << moved.message.body();
    const std::string secret = jsonText(moved.message.body(), "secret");
    EXPECT_EQ(jsonText(moved.message.body(), "deviceName"), "Pixel");

    // The same entry, now for the https page; the http credential is gone at once.
    const auto entry = devices.find(phone.device.id);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->name, "Pixel");
    EXPECT_EQ(entry->origin, httpsPage);
    EXPECT_EQ(entry->secretHash, sha256Hex(secret));
    EXPECT_EQ(devices.list().size(), 2U);
    EXPECT_EQ(exchange(true, true, upgradeFrom(httpsPage, secret)).status, 101);
    EXPECT_EQ(exchange(false, true, upgradeFrom(httpPage, phone.secret)).status, 403);
    EXPECT_EQ(exchange(false, true, upgradeFrom(httpPage, other.secret)).status, 101)
        << "another device is untouched";

    // Once only.
    EXPECT_EQ(exchange(true, true, postFrom("/pair/redeem", httpsPage, redeem)).status, 403);
    EXPECT_EQ(devices.list().size(), 2U);

    // A move secret belongs to its device: once that device is revoked it moves nothing and
    // pairs no one.
    const auto otherMove = jsonText(
        exchange(false, true, postFrom("/pair/move", httpPage, "{}", other.secret)).message.body(),
        "secret");
    ASSERT_FALSE(otherMove.empty());
    ASSERT_TRUE(devices.revoke(other.device.id));
    const auto revoked =
        exchange(true, true,
                 postFrom("/pair/redeem", httpsPage,
                          boost::json::serialize(boost::json::object{{"secret", otherMove}})));
    EXPECT_EQ(revoked.status, 403);
    EXPECT_EQ(devices.list().size(), 1U);

    // And it lasts as long as a pairing code.
    const auto late = jsonText(
        exchange(true, true, postFrom("/pair/move", httpsPage, "{}", secret)).message.body(),
        "secret");
    ASSERT_FALSE(late.empty());
    clock.advance(PairingCodes::kLifetime + 1s);
    EXPECT_EQ(exchange(true, true,
                       postFrom("/pair/redeem", httpsPage,
                                boost::json::serialize(boost::json::object{{"secret", late}})))
                  .status,
              403);
    EXPECT_EQ(devices.find(phone.device.id)->secretHash, sha256Hex(secret));
}

TEST_F(TlsServerTest, PagesOverPlainHttpMayProbeTheHttpsAddressOfTheirOwnHost) {
    const std::string host = network.hostAddress() + ":" + std::to_string(port());
    for (const char* target : {"/", "/pair", "/secure"}) {
        SCOPED_TRACE(target);
        const auto page = exchange(false, true, to(target));
        ASSERT_EQ(page.status, 200);
        const std::string policy(page.message["Content-Security-Policy"]);
        EXPECT_NE(policy.find("connect-src 'self' https://" + host + ";"), std::string::npos)
            << policy;
    }
    // The secure page is there for the phones still on http even while https is required.
    required = true;
    const auto secure = exchange(false, true, to("/secure"));
    EXPECT_EQ(secure.status, 200);
    EXPECT_NE(secure.message.body().find("Secure this phone"), std::string::npos);
}

}  // namespace
}  // namespace quindle
