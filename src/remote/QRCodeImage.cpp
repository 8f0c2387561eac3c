#include "remote/QRCode.h"

namespace quindle {

GrayImage renderQRCodeImage(const QRCode& code, int scale) {
    const int modules = code.width() + 2 * QRCode::quietZone;
    GrayImage image;
    image.width = modules * scale;
    image.height = modules * scale;
    image.pixels.assign(
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height), 255);
    for (int y = 0; y < code.width(); ++y) {
        for (int x = 0; x < code.width(); ++x) {
            if (!code.isDark(x, y)) {
                continue;
            }
            const int left = (x + QRCode::quietZone) * scale;
            const int top = (y + QRCode::quietZone) * scale;
            for (int row = top; row < top + scale; ++row) {
                auto* line = image.pixels.data() +
                             static_cast<std::size_t>(row) * static_cast<std::size_t>(image.width);
                std::fill(line + left, line + left + scale, std::uint8_t{0});
            }
        }
    }
    return image;
}

}  // namespace quindle
