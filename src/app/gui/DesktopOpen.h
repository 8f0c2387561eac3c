#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class QObject;

namespace quindle {

/// @brief Opens an address or folder with the desktop's handler and reports whether that
/// worked: @p done(true) once the handler accepted it, @p done(false) when there is none.
using UrlOpener = std::function<void(const QUrl& url, std::function<void(bool opened)> done)>;

/// @brief An opener that runs @p program (xdg-open, which asks the desktop's own handler) with
/// the address; it failed when the program cannot start or exits with a non-zero status (no
/// handler for the address, or the handler failed).
UrlOpener desktopOpener(const QString& program = QStringLiteral("xdg-open"));

/// @brief Opens @p url; when that fails, copies it (a folder as its path) to the clipboard and
/// calls @p report with a sentence saying so. @p context bounds the callback's lifetime.
void openOrCopy(const UrlOpener& opener, const QUrl& url, QObject* context,
                std::function<void(const QString& message)> report);

}  // namespace quindle
