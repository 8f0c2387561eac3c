#include <png.h>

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

std::optional<std::string> encodePNG(const GrayImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() !=
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
        return std::nullopt;
    }
    // libpng's simplified interface reports errors through its result instead of longjmp.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    if (png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr) == 0) {
        png_image_free(&png);
        return std::nullopt;
    }
    std::string bytes(size, '\0');
    if (png_image_write_to_memory(&png, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr) ==
        0) {
        png_image_free(&png);
        return std::nullopt;
    }
    bytes.resize(size);
    return bytes;
}

}  // namespace quindle
