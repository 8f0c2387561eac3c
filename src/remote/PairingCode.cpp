#include "remote/PairingCode.h"

namespace quindle {

std::string connectionString(const TunnelService& tunnel) {
    if (auto url = tunnel.authenticatedURL()) {
        return *url;
    }
    return std::string(kConnectingText);
}

}  // namespace quindle
