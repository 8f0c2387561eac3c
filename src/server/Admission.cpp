#include "server/Admission.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/AsciiText.h"

namespace quindle {
namespace {

/// Splits "host:port" (or "[v6]:port") into host and port; the port is empty when absent.
std::pair<std::string_view, std::string_view> splitHostPort(std::string_view value) {
    value = trimAscii(value);
    if (!value.empty() && value.front() == '[') {
        const auto close = value.find(']');
        if (close == std::string_view::npos) {
            return {value, {}};
        }
        std::string_view rest = value.substr(close + 1);
        return {value.substr(0, close + 1), rest.starts_with(':') ? rest.substr(1) : rest};
    }
    const auto colon = value.find(':');
    if (colon == std::string_view::npos) {
        return {value, {}};
    }
    return {value.substr(0, colon), value.substr(colon + 1)};
}

std::optional<std::array<unsigned, 4>> ipv4Literal(std::string_view host) {
    std::array<unsigned, 4> parts{};
    for (std::size_t index = 0; index < 4; ++index) {
        const auto dot = host.find('.');
        const std::string_view piece = host.substr(0, dot);
        if (piece.empty() || piece.size() > 3 ||
            !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (char c : piece) {
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255) {
            return std::nullopt;
        }
        parts[index] = value;
        const bool last = index == 3;
        if (last != (dot == std::string_view::npos)) {
            return std::nullopt;  // too few or too many parts
        }
        host = last ? std::string_view{} : host.substr(dot + 1);
    }
    return parts;
}

}  // namespace

std::string hostWithoutPort(std::string_view hostHeader) {
    return toLowerAscii(splitHostPort(hostHeader).first);
}

bool isLocalHostName(std::string_view hostHeader) {
    const std::string host = hostWithoutPort(hostHeader);
    if (host == "localhost") {
        return true;
    }
    const auto ip = ipv4Literal(host);
    if (!ip) {
        return false;
    }
    const auto& a = *ip;
    return (a[0] == 127 && a[1] == 0 && a[2] == 0 && a[3] == 1) || a[0] == 10 ||
           (a[0] == 192 && a[1] == 168);
}

bool isLocalPeer(const boost::asio::ip::address& peer) {
    if (peer.is_v6()) {
        const auto v6 = peer.to_v6();
        if (v6.is_v4_mapped()) {
            return isLocalPeer(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
        }
        const auto bytes = v6.to_bytes();
        const bool uniqueLocal = (bytes[0] & 0xfe) == 0xfc;  // fc00::/7
        return v6.is_loopback() || v6.is_link_local() || uniqueLocal;
    }
    const auto b = peer.to_v4().to_bytes();
    return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) ||
           (b[0] == 192 && b[1] == 168) || (b[0] == 169 && b[1] == 254);
}

std::optional<std::string> tokenFromTarget(std::string_view target) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view query = target.substr(question + 1);
    std::optional<std::string> token;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        const std::string_view name = piece.substr(0, eq);
        const std::string_view value = piece.substr(eq + 1);
        if (name == "t" && !value.empty()) {
            token = std::string(value);
        }
    }
    return token;
}

bool isAdmitted(std::optional<std::string_view> hostHeader, std::string_view target,
                const boost::asio::ip::address& peer, const TokenValidator& validateToken) {
    if (hostHeader && isLocalHostName(*hostHeader) && isLocalPeer(peer)) {
        return true;
    }
    const auto token = tokenFromTarget(target);
    if (!token) {
        return validateToken(std::nullopt);
    }
    return validateToken(std::string_view(*token));
}

bool isValidHostHeader(std::string_view hostHeader) {
    if (hostHeader.empty() || hostHeader.size() > 255) {
        return false;
    }
    std::string_view host = hostHeader;
    std::string_view port;
    if (host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos || close < 3) {
            return false;
        }
        const std::string_view inside = host.substr(1, close - 1);
        if (!std::all_of(inside.begin(), inside.end(), [](char c) {
                return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
            })) {
            return false;
        }
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) {
            return false;
        }
        port = rest.empty() ? rest : rest.substr(1);
        if (!rest.empty() && port.empty()) {
            return false;
        }
    } else {
        const auto colon = host.find(':');
        if (colon != std::string_view::npos) {
            port = host.substr(colon + 1);
            host = host.substr(0, colon);
            if (port.empty()) {
                return false;
            }
        }
        if (host.empty() || host.front() == '.' || host.front() == '-') {
            return false;
        }
        if (!std::all_of(host.begin(), host.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' ||
                       c == '_';
            })) {
            return false;
        }
    }
    return port.size() <= 5 &&
           std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

OfferedProtocols parseOfferedProtocols(std::string_view header, std::string_view protocol,
                                       std::string_view secretPrefix) {
    OfferedProtocols offered;
    while (!header.empty()) {
        const auto comma = header.find(',');
        const std::string_view entry = trimAscii(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
        if (entry == protocol) {
            offered.offersProtocol = true;
        } else if (!offered.secret && entry.starts_with(secretPrefix) &&
                   entry.size() > secretPrefix.size()) {
            offered.secret = std::string(entry.substr(secretPrefix.size()));
        }
    }
    return offered;
}

std::optional<std::string> cookieValue(std::string_view cookieHeader, std::string_view name) {
    while (!cookieHeader.empty()) {
        const auto semicolon = cookieHeader.find(';');
        std::string_view piece = trimAscii(cookieHeader.substr(0, semicolon));
        cookieHeader = semicolon == std::string_view::npos ? std::string_view{}
                                                           : cookieHeader.substr(semicolon + 1);
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos || trimAscii(piece.substr(0, eq)) != name) {
            continue;
        }
        std::string_view value = trimAscii(piece.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (!value.empty()) {
            return std::string(value);
        }
    }
    return std::nullopt;
}

bool mayEnterPairingCode(std::optional<std::string_view> hostHeader,
                         const boost::asio::ip::address& peer, bool relayed) {
    if (relayed || !isLocalPeer(peer)) {
        return false;
    }
    if (!peer.is_loopback() &&
        !(peer.is_v6() && peer.to_v6().is_v4_mapped() &&
          boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, peer.to_v6())
              .is_loopback())) {
        return true;  // a neighbour on the local network, whatever name it used for us
    }
    if (!hostHeader) {
        return false;
    }
    const std::string host = hostWithoutPort(*hostHeader);
    if (host == "localhost" || host == "[::1]") {
        return true;
    }
    const auto ip = ipv4Literal(host);
    return ip && (*ip)[0] == 127;
}

bool isSameOrigin(std::optional<std::string_view> origin,
                  std::optional<std::string_view> hostHeader) {
    if (!origin) {
        return true;  // not a browser, or a browser that sends no Origin for same-origin requests
    }
    if (!hostHeader) {
        return false;
    }
    const std::string originText = toLowerAscii(trimAscii(*origin));
    std::string_view rest = originText;
    std::string_view defaultPort;
    if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
        defaultPort = "80";
    } else if (rest.starts_with("https://")) {
        rest.remove_prefix(8);
        defaultPort = "443";
    } else {
        return false;
    }
    if (rest.find('/') != std::string_view::npos) {
        return false;
    }
    auto [originHost, originPort] = splitHostPort(rest);
    const std::string hostText = toLowerAscii(*hostHeader);
    auto [host, port] = splitHostPort(hostText);
    if (originPort.empty()) {
        originPort = defaultPort;
    }
    // A Host without a port reached us on the scheme's default port, as far as the browser knows.
    if (port.empty()) {
        port = defaultPort;
    }
    return !originHost.empty() && originHost == host && originPort == port;
}

}  // namespace quindle
