#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle {

/// @brief A QR code symbol: a square of dark and light modules, without its quiet zone.
class QRCode {
  public:
    /// Encodes the bytes of @p text unchanged (no line end added) at error-correction level H,
    /// in the smallest version that holds them. Absent when the text is too long for any QR
    /// version or the encoder fails.
    static std::optional<QRCode> encode(std::string_view text);

    /// Modules per side.
    int width() const { return width_; }
    /// True for a dark module; @p x and @p y count from the top-left corner.
    bool isDark(int x, int y) const {
        return modules_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                        static_cast<std::size_t>(x)];
    }

    /// The quiet zone, in modules, that renderings draw around the symbol.
    static constexpr int quietZone = 4;

  private:
    QRCode(int width, std::vector<bool> modules) : width_(width), modules_(std::move(modules)) {}

    int width_;
    std::vector<bool> modules_;
};

/// @brief An 8-bit grey-scale picture, rows top to bottom, 0 black and 255 white.
struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

/// @brief The symbol in black on white, each module @p scale by @p scale pixels, with the
/// standard quiet zone of light modules around it.
GrayImage renderQRCodeImage(const QRCode& code, int scale = 10);

/// @brief The symbol for a text terminal, two module rows per line with Unicode half blocks
/// (light modules are drawn, dark ones left blank), quiet zone included.
///
/// With @p colours the lines force white on black with ANSI escapes, so the code reads the
/// same on light and dark terminal themes; without, they rely on a light-on-dark terminal.
std::vector<std::string> renderQRCodeForTerminal(const QRCode& code, bool colours);

}  // namespace quindle
