#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace quindle {

/// @brief WCAG contrast ratio of two colours (1 to 21), from their relative luminance.
double contrastRatio(const QColor& a, const QColor& b);

/// @brief The colour for secondary text (hints, paths, counts) on @p palette's window: the text
/// colour moved towards the background only as far as a contrast of 4.5:1 allows, so hints
/// stay quieter than the main text yet readable in light and dark themes.
QColor secondaryTextColour(const QPalette& palette);

/// @brief Red for error text that keeps 4.5:1 on @p palette's window, light or dark.
QColor errorTextColour(const QPalette& palette);

/// @brief Whether @p palette is a dark theme (light text on a dark window).
bool isDark(const QPalette& palette);

/// @brief The dark palette used when the desktop asks for a dark theme but the style brings
/// none of its own (Fusion without a platform theme).
QPalette darkPalette();

/// @brief Whether the user asked GTK-style desktops for a dark theme (GTK_THEME=<name>:dark).
bool prefersDarkTheme();

/// @brief Gives @p widget secondary text through its palette (WindowText and Text roles), so
/// it follows the widget's font and style sheet rules for everything else.
void makeSecondary(QWidget* widget);

}  // namespace quindle
