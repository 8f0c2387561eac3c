#include "remote/QRCode.h"

#include <qrencode.h>

#include <memory>

namespace quindle {

std::optional<QRCode> QRCode::encode(std::string_view text) {
    struct Free {
        void operator()(QRcode* code) const { QRcode_free(code); }
    };
    // Byte mode keeps the text exactly as given; version 0 picks the smallest that fits.
    std::unique_ptr<QRcode, Free> code(
        QRcode_encodeData(static_cast<int>(text.size()),
                          reinterpret_cast<const unsigned char*>(text.data()), 0, QR_ECLEVEL_H));
    if (!code || code->width <= 0) {
        return std::nullopt;
    }
    const auto count =
        static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    std::vector<bool> modules(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Bit 0 of each byte is the module's colour; the other bits describe its role.
        modules[i] = (code->data[i] & 1U) != 0;
    }
    return QRCode(code->width, std::move(modules));
}

}  // namespace quindle
