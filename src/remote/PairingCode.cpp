#include "remote/PairingCode.h"

namespace quindle {

std::string connectionString(const TunnelService& tunnel) {
    if (auto url = tunnel.authenticatedURL()) {
        return *url;
    }
    return std::string(kConnectingText);
}

std::optional<PairingImage> generateQRCode(const TunnelService& tunnel) {
    if (!tunnel.tunnelURL()) {
        return std::nullopt;
    }
    auto code = QRCode::encode(connectionString(tunnel));
    if (!code) {
        return std::nullopt;
    }
    GrayImage image = renderQRCodeImage(*code, 10);
    auto png = encodePNG(image);
    if (!png) {
        return std::nullopt;
    }
    return PairingImage{std::move(*code), std::move(image), std::move(*png)};
}

}  // namespace quindle
