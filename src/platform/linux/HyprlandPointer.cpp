#include "platform/linux/HyprlandPointer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/AsciiText.h"

namespace quindle {
namespace {

std::optional<double> number(std::string_view text) {
    text = trimAscii(text, " \t\r\n");
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

/// Closes the socket whatever way the query ends.
struct Socket {
    int fd;
    ~Socket() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

}  // namespace

std::optional<std::filesystem::path> hyprlandRequestSocket() {
    const char* signature = std::getenv("HYPRLAND_INSTANCE_SIGNATURE");
    if (signature == nullptr || *signature == '\0' ||
        std::string_view(signature).find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    std::error_code ec;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime) {
        const auto path = std::filesystem::path(runtime) / "hypr" / signature / ".socket.sock";
        if (std::filesystem::exists(path, ec)) {
            return path;
        }
    }
    const auto legacy = std::filesystem::path("/tmp/hypr") / signature / ".socket.sock";
    if (std::filesystem::exists(legacy, ec)) {
        return legacy;
    }
    return std::nullopt;
}

std::optional<PointerPoint> parseHyprlandCursorPos(std::string_view reply) {
    const auto comma = reply.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    const auto x = number(reply.substr(0, comma));
    const auto y = number(reply.substr(comma + 1));
    if (!x || !y) {
        return std::nullopt;
    }
    return PointerPoint{*x, *y};
}

std::optional<PointerPoint> queryHyprlandPointer(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    if (path.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Socket s{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) {
        return std::nullopt;
    }
    // The answer is wanted while the click is fresh; a compositor that hangs must not stall
    // the recording.
    const timeval limit{0, 100000};
    ::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return std::nullopt;
    }
    constexpr std::string_view request = "cursorpos";
    if (::send(s.fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return std::nullopt;
    }
    std::string reply;
    char buffer[128];
    for (ssize_t got; reply.size() < 256 && (got = ::recv(s.fd, buffer, sizeof buffer, 0)) > 0;) {
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    return parseHyprlandCursorPos(reply);
}

PointerLocator sessionPointerLocator() {
    const auto socket = hyprlandRequestSocket();
    if (!socket) {
        return {};
    }
    return [path = *socket] { return queryHyprlandPointer(path); };
}

}  // namespace quindle
