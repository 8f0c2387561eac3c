#pragma once

#include <QPixmap>
#include <string>

namespace quindle {

/// @brief The QR code of @p text as a pixmap at most @p maxSide device-independent pixels
/// wide, quiet zone included, where every module is the same whole number of device pixels
/// (a scanner reads blurred or uneven modules badly). A null pixmap when @p text cannot be
/// encoded.
QPixmap qrCodePixmap(const std::string& text, int maxSide, qreal devicePixelRatio);

}  // namespace quindle
