#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace quindle {

/// @brief An icon for one of the symbol names the panel uses ("gear", "cloud", ...): the
/// desktop theme's matching icon when there is one, else a drawn stand-in.
QIcon symbolIcon(const QString& symbol, const QColor& colour = QColor());

/// @brief Quindle's logo (the web client's logo).
QIcon quindleLogo();

}  // namespace quindle
