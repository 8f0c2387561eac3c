#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace quindle {

/// @brief A monochrome icon for one of the symbol names the panel uses ("gear", "cloud", ...):
/// the desktop theme's symbolic icon when the theme has one, else Quindle's own drawing, both
/// in the palette's text colour (or @p colour) so they sit alike in light and dark themes.
/// Names without a drawing (profile icons) get a dot in @p colour or the accent colour.
QIcon symbolIcon(const QString& symbol, const QColor& colour = QColor());

/// @brief The resource path of Quindle's own drawing for @p symbol; empty when it has none.
QString symbolDrawing(const QString& symbol);

/// @brief Quindle's logo (the web client's logo), for windows.
QIcon quindleLogo();

/// @brief The monochrome tray icon, drawn in the palette's text colour.
QIcon trayIconImage();

}  // namespace quindle
