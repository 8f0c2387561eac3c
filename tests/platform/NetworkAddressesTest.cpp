#include <gtest/gtest.h>

#include "platform/NetworkAddresses.h"

namespace quindle {
namespace {

InterfaceAddress card(std::string name, std::string address, bool routed = false) {
    return {.interfaceName = std::move(name),
            .address = std::move(address),
            .carriesDefaultRoute = routed};
}

InterfaceAddress software(std::string name, std::string address, bool routed = false,
                          bool pointToPoint = false) {
    return {.interfaceName = std::move(name),
            .address = std::move(address),
            .carriesDefaultRoute = routed,
            .isVirtual = true,
            .isPointToPoint = pointToPoint};
}

std::vector<std::string> names(const std::vector<InterfaceAddress>& list) {
    std::vector<std::string> out;
    for (const auto& entry : list) {
        out.push_back(entry.interfaceName);
    }
    return out;
}

TEST(PhoneAddressesTest, TheRoutedCardComesFirstAndSoftwareLinksStayOutOfTheQR) {
    struct Case {
        const char* what;
        std::vector<InterfaceAddress> found;
        std::vector<std::string> reachable;
        std::vector<std::string> other;
    };
    const std::vector<Case> cases{
        {"docker's bridge listed before the card",
         {software("docker0", "172.17.0.1"), card("wlan0", "192.168.1.20", true)},
         {"192.168.1.20"},
         {"docker0"}},
        {"the default route beats a private address on a second card",
         {card("eth1", "10.0.0.5"), card("eth0", "203.0.113.9", true)},
         {"203.0.113.9", "10.0.0.5"},
         {}},
        {"private before public when nothing carries the default route",
         {card("eth0", "198.51.100.4"), card("wlan0", "192.168.0.7")},
         {"192.168.0.7", "198.51.100.4"},
         {}},
        {"libvirt, veth and a VM host-only network",
         {software("virbr0", "192.168.122.1"), software("veth1a2b", "10.200.0.1"),
          software("vboxnet0", "192.168.56.1"), card("enp3s0", "192.168.1.4", true)},
         {"192.168.1.4"},
         {"virbr0", "veth1a2b", "vboxnet0"}},
        {"a full-tunnel VPN carries the default route but is not where phones are",
         {software("wg0", "10.8.0.2", true, true), card("wlan0", "192.168.1.20")},
         {"192.168.1.20"},
         {"wg0"}},
        {"tun and tailscale links by name even when not marked point-to-point",
         {software("tun0", "10.9.0.6"), software("tailscale0", "100.101.1.2"),
          card("eth0", "192.168.1.2", true)},
         {"192.168.1.2"},
         {"tun0", "tailscale0"}},
        {"a container's own routed link is its way out",
         {software("eth0", "172.18.0.3", true)},
         {"172.18.0.3"},
         {}},
        {"only software links: nothing to put in a QR",
         {software("docker0", "172.17.0.1"), software("wg0", "10.8.0.2", false, true)},
         {},
         {"docker0", "wg0"}},
        {"an address on two interfaces is offered once",
         {card("eth0", "192.168.1.2", true), card("eth0", "192.168.1.2")},
         {"192.168.1.2"},
         {}},
    };
    for (const auto& c : cases) {
        const PhoneAddresses chosen = choosePhoneAddresses(c.found);
        EXPECT_EQ(chosen.reachable, c.reachable) << c.what;
        EXPECT_EQ(names(chosen.other), c.other) << c.what;
    }
}

TEST(PhoneAddressesTest, DefaultRoutesAreReadFromTheKernelsRouteTable) {
    const std::string table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
        "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
        "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
        "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "down0\t00000000\t0103A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n"
        "short\t00000000\n";
    EXPECT_EQ(defaultRouteInterfaces(table), (std::vector<std::string>{"wlan0", "eth0"}));
    EXPECT_TRUE(defaultRouteInterfaces("").empty());
}

TEST(PhoneAddressesTest, ThisMachinesListIsConsistent) {
    // Every reachable address is one of the machine's own, and none is listed twice.
    const auto all = interfaceAddresses();
    const PhoneAddresses chosen = choosePhoneAddresses(all);
    for (const auto& address : chosen.reachable) {
        EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const auto& entry) {
            return entry.address == address;
        })) << address;
        EXPECT_EQ(std::count(chosen.reachable.begin(), chosen.reachable.end(), address), 1);
    }
    for (const auto& entry : all) {
        EXPECT_NE(entry.address, "127.0.0.1");
    }
}

}  // namespace
}  // namespace quindle
