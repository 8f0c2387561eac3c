#include "platform/NetworkAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quindle {
namespace {

std::string readWhole(const char* path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The kernel keeps every software-made interface under /sys/devices/virtual/net.
bool isVirtualInterface(const std::string& name) {
    std::error_code error;
    const auto target =
        std::filesystem::read_symlink(std::filesystem::path("/sys/class/net") / name, error);
    return !error && target.generic_string().find("/virtual/") != std::string::npos;
}

}  // namespace

std::vector<InterfaceAddress> interfaceAddresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return {};
    }
    const auto routed = defaultRouteInterfaces(readWhole("/proc/net/route"));
    std::vector<InterfaceAddress> found;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        in_addr address{};
        std::memcpy(&address, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                    sizeof address);
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) {
            continue;
        }
        const std::string name = entry->ifa_name != nullptr ? entry->ifa_name : "";
        found.push_back(
            {.interfaceName = name,
             .address = text,
             .carriesDefaultRoute = std::find(routed.begin(), routed.end(), name) != routed.end(),
             .isVirtual = isVirtualInterface(name),
             .isPointToPoint = (entry->ifa_flags & IFF_POINTOPOINT) != 0});
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace quindle
