#include "platform/NetworkAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace quindle {
namespace {

bool isPrivate(std::uint32_t hostOrder) {
    const unsigned a = hostOrder >> 24;
    const unsigned b = (hostOrder >> 16) & 0xff;
    return a == 10 || (a == 172 && (b & 0xf0) == 16) || (a == 192 && b == 168);
}

}  // namespace

std::vector<std::string> localIPv4Addresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return {};
    }
    std::vector<std::pair<bool, std::string>> found;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        in_addr address{};
        std::memcpy(&address, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr,
                    sizeof address);
        char text[INET_ADDRSTRLEN] = {};
        if (::inet_ntop(AF_INET, &address, text, sizeof text) != nullptr) {
            found.emplace_back(isPrivate(ntohl(address.s_addr)), text);
        }
    }
    ::freeifaddrs(list);
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& x, const auto& y) { return x.first && !y.first; });
    std::vector<std::string> out;
    for (auto& [isPrivateAddress, text] : found) {
        if (std::find(out.begin(), out.end(), text) == out.end()) {
            out.push_back(std::move(text));
        }
    }
    return out;
}

}  // namespace quindle
