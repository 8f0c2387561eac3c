#include "remote/QRCode.h"

namespace quindle {

std::vector<std::string> renderQRCodeForTerminal(const QRCode& code, bool colours) {
    constexpr std::string_view kBoth = "\u2588";   // full block: both modules light
    constexpr std::string_view kUpper = "\u2580";  // upper half block
    constexpr std::string_view kLower = "\u2584";  // lower half block
    constexpr std::string_view kWhiteOnBlack = "\x1b[97;40m";
    constexpr std::string_view kReset = "\x1b[0m";

    const int size = code.width() + 2 * QRCode::quietZone;
    // Outside the symbol is quiet zone (light); below the last row is nothing to draw.
    auto light = [&](int x, int y) {
        if (y >= size) {
            return false;
        }
        const int cx = x - QRCode::quietZone;
        const int cy = y - QRCode::quietZone;
        if (cx < 0 || cy < 0 || cx >= code.width() || cy >= code.width()) {
            return true;
        }
        return !code.isDark(cx, cy);
    };

    std::vector<std::string> lines;
    for (int y = 0; y < size; y += 2) {
        std::string line;
        if (colours) {
            line += kWhiteOnBlack;
        }
        for (int x = 0; x < size; ++x) {
            const bool top = light(x, y);
            const bool bottom = light(x, y + 1);
            line += top && bottom ? kBoth : top ? kUpper : bottom ? kLower : std::string_view(" ");
        }
        if (colours) {
            line += kReset;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace quindle
