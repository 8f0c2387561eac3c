#include <algorithm>
#include <array>
#include <charconv>
#include <sstream>

#include "platform/NetworkAddresses.h"

namespace quindle {
namespace {

bool isPrivate(const std::string& dotted) {
    std::array<unsigned, 2> parts{};
    const char* cursor = dotted.data();
    const char* end = dotted.data() + dotted.size();
    for (auto& part : parts) {
        const auto [next, error] = std::from_chars(cursor, end, part);
        if (error != std::errc{}) {
            return false;
        }
        cursor = next < end ? next + 1 : next;
    }
    const auto [a, b] = parts;
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

/// Names that container engines, hypervisors and VPN clients give the links they make.
bool isBridgeOrContainerName(const std::string& name) {
    static constexpr std::array<std::string_view, 14> kPrefixes{
        "docker", "br-",     "virbr",  "veth",    "vnet",  "lxc",     "lxdbr",
        "cni",    "flannel", "podman", "vboxnet", "vmnet", "incusbr", "cali"};
    return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                       [&](std::string_view prefix) { return name.starts_with(prefix); });
}

bool isTunnelName(const std::string& name) {
    static constexpr std::array<std::string_view, 6> kPrefixes{"tun",       "tap", "wg",
                                                               "tailscale", "zt",  "ppp"};
    return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                       [&](std::string_view prefix) { return name.starts_with(prefix); });
}

bool offeredToPhones(const InterfaceAddress& entry) {
    if (entry.isPointToPoint || isTunnelName(entry.interfaceName) ||
        isBridgeOrContainerName(entry.interfaceName)) {
        return false;
    }
    return !entry.isVirtual || entry.carriesDefaultRoute;
}

/// Lower ranks come first.
int rank(const InterfaceAddress& entry) {
    if (entry.carriesDefaultRoute) {
        return 0;
    }
    return isPrivate(entry.address) ? 1 : 2;
}

}  // namespace

PhoneAddresses choosePhoneAddresses(std::vector<InterfaceAddress> found) {
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& x, const auto& y) { return rank(x) < rank(y); });
    PhoneAddresses out;
    for (auto& entry : found) {
        if (offeredToPhones(entry)) {
            if (std::find(out.reachable.begin(), out.reachable.end(), entry.address) ==
                out.reachable.end()) {
                out.reachable.push_back(entry.address);
            }
        } else if (std::find(out.other.begin(), out.other.end(), entry) == out.other.end()) {
            out.other.push_back(std::move(entry));
        }
    }
    return out;
}

std::vector<std::string> defaultRouteInterfaces(std::string_view procNetRoute) {
    // Columns: Iface Destination Gateway Flags ...; a default route has destination 0 and mask 0.
    std::vector<std::string> out;
    std::istringstream lines{std::string(procNetRoute)};
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >>
              mask)) {
            continue;
        }
        unsigned flagBits = 0;
        std::from_chars(flags.data(), flags.data() + flags.size(), flagBits, 16);
        constexpr unsigned kRouteUp = 0x1;
        if (destination == "00000000" && mask == "00000000" && (flagBits & kRouteUp) != 0 &&
            std::find(out.begin(), out.end(), name) == out.end()) {
            out.push_back(name);
        }
    }
    return out;
}

PhoneAddresses phoneAddresses() {
    return choosePhoneAddresses(interfaceAddresses());
}

std::vector<std::string> localIPv4Addresses() {
    return phoneAddresses().reachable;
}

}  // namespace quindle
