// The admission parser: Host, Origin and request target taken from the input's first three
// lines (a missing line is a missing header). Besides the sanitizers, it checks the properties
// admission rests on.
#include <boost/asio/ip/address.hpp>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/Admission.h"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz_admission: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quindle;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (lines.size() < 3 && start <= input.size()) {
        const auto end = std::min(input.find('\n', start), input.size());
        lines.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    const auto line = [&](std::size_t i) -> std::optional<std::string_view> {
        return i < lines.size() ? std::optional(lines[i]) : std::nullopt;
    };
    const std::optional<std::string_view> host = line(0);
    const std::optional<std::string_view> origin = line(1);
    const std::string_view target = line(2).value_or("/");

    static const auto loopback = boost::asio::ip::make_address("127.0.0.1");
    static const auto publicPeer = boost::asio::ip::make_address("203.0.113.7");
    const TokenValidator rejectAll = [](std::optional<std::string_view>) { return false; };
    const TokenValidator acceptAll = [](std::optional<std::string_view>) { return true; };

    if (host) {
        const std::string bare = hostWithoutPort(*host);
        for (const char c : bare) {
            require(!std::isupper(static_cast<unsigned char>(c)),
                    "hostWithoutPort kept upper case");
        }
        (void)isLocalHostName(*host);
    }
    if (const auto token = tokenFromTarget(target)) {
        require(target.find(*token) != std::string_view::npos, "token is not part of the target");
    }
    // Only a local Host from a local peer gets in without a valid token.
    require(!isAdmitted(host, target, publicPeer, rejectAll), "public peer admitted without token");
    if (!host || !isLocalHostName(*host)) {
        require(!isAdmitted(host, target, loopback, rejectAll),
                "non-local Host admitted without token");
    }
    (void)isAdmitted(host, target, loopback, acceptAll);
    if (host && isValidHostHeader(*host)) {
        // A Host that passes never carries what would let it name something else.
        require(host->find_first_of(" \t/@?#,\\") == std::string_view::npos,
                "a Host with a separator passed the syntax check");
    }
    if (host) {
        if (const auto cookie = cookieValue(*host, "quindle_device")) {
            require(!cookie->empty() && host->find(*cookie) != std::string_view::npos,
                    "a cookie value that is not part of the header");
        }
        const auto offered = parseOfferedProtocols(*host, "quindle.v1", "quindle.auth.");
        if (offered.secret) {
            require(!offered.secret->empty() && offered.secret->find(',') == std::string::npos &&
                        host->find("quindle.auth." + *offered.secret) != std::string_view::npos,
                    "a subprotocol secret that is not one entry of the header");
        }
    }
    // A code is never typed through the tunnel, nor from outside the local network.
    require(!mayEnterPairingCode(host, loopback, true), "relayed request may enter a code");
    require(!mayEnterPairingCode(host, publicPeer, false), "public peer may enter a code");
    (void)isSameOrigin(origin, host);
    return 0;
}
