#include "app/gui/QRPixmap.h"

#include <QImage>
#include <algorithm>
#include <cmath>

#include "remote/QRCode.h"

namespace quindle {

QPixmap qrCodePixmap(const std::string& text, int maxSide, qreal devicePixelRatio) {
    const auto code = QRCode::encode(text);
    if (!code) {
        return {};
    }
    const int modules = code->width() + 2 * QRCode::quietZone;
    const int devicePixels = static_cast<int>(std::floor(maxSide * devicePixelRatio));
    const int scale = std::max(1, devicePixels / modules);
    const GrayImage gray = renderQRCodeImage(*code, scale);
    const QImage image(gray.pixels.data(), gray.width, gray.height, gray.width,
                       QImage::Format_Grayscale8);
    QPixmap pixmap = QPixmap::fromImage(image.copy());
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

}  // namespace quindle
