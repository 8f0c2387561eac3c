#include "app/gui/Symbols.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

namespace quindle {
namespace {

struct SymbolMapping {
    const char* theme;    ///< the freedesktop name; its "-symbolic" variant is asked for
    const char* drawing;  ///< our own, under :/quindle/icons/
};

const QHash<QString, SymbolMapping>& mappings() {
    static const QHash<QString, SymbolMapping> table = {
        {"network", {"network-wired", "network"}},
        {"iphone.and.arrow.forward", {"phone", "phone"}},
        {"cloud", {"weather-overcast", "cloud"}},
        {"cloud.fill", {"weather-overcast", "cloud-fill"}},
        {"keyboard", {"input-keyboard", "keyboard"}},
        {"arrow.triangle.2.circlepath", {"view-refresh", "refresh"}},
        {"person.circle", {"avatar-default", "person"}},
        {"qrcode.viewfinder", {"view-barcode-qr", "qrcode"}},
        {"xmark.circle", {"process-stop", "xmark-circle"}},
        {"xmark.circle.fill", {"window-close", "xmark-circle"}},
        {"globe", {"network-workgroup", "globe"}},
        {"safari", {"web-browser", "compass"}},
        {"arrow.down.circle", {"software-update-available", "arrow-down-circle"}},
        {"arrow.up.circle", {"go-up", "arrow-up-circle"}},
        {"gear", {"emblem-system", "gear"}},
        {"power", {"system-shutdown", "power"}},
        {"doc.on.doc", {"edit-copy", "copy"}},
        {"star.fill", {"starred", "star"}},
        {"chevron.left", {"go-previous", "chevron-left"}},
        {"sparkles", {"", "sparkles"}},
        {"info.circle", {"help-about", "info"}},
    };
    return table;
}

/// @p source (a monochrome picture) painted in @p colour, keeping its shape's alpha.
QPixmap tinted(const QPixmap& source, const QColor& colour) {
    QPixmap out(source.size());
    out.setDevicePixelRatio(source.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.drawPixmap(0, 0, source);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), colour);
    return out;
}

QPixmap renderDrawing(const QString& path, int side) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

/// Every size a view asks for at 100 % and 200 %, drawn once.
QIcon monochrome(const QIcon& themed, const QString& drawing, const QColor& colour) {
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 44, 48, 64}) {
        const QPixmap source =
            !themed.isNull() ? themed.pixmap(side, side) : renderDrawing(drawing, side);
        const QPixmap pixmap = tinted(source, colour);
        icon.addPixmap(pixmap, QIcon::Normal);
        // Disabled rows read as disabled in every theme.
        icon.addPixmap(tinted(source, QColor(colour.red(), colour.green(), colour.blue(), 110)),
                       QIcon::Disabled);
    }
    return icon;
}

}  // namespace

QString symbolDrawing(const QString& symbol) {
    const auto it = mappings().constFind(symbol);
    return it == mappings().constEnd()
               ? QString()
               : QStringLiteral(":/quindle/icons/%1.svg").arg(QString::fromLatin1(it->drawing));
}

QIcon symbolIcon(const QString& symbol, const QColor& colour) {
    const QColor ink =
        colour.isValid() ? colour : QApplication::palette().color(QPalette::WindowText);
    const auto it = mappings().constFind(symbol);
    if (it != mappings().constEnd()) {
        // Only symbolic icons: a theme's full-colour ones would mix two styles in one list.
        QIcon themed;
        if (it->theme[0] != '\0') {
            themed = QIcon::fromTheme(QString::fromLatin1(it->theme) + QStringLiteral("-symbolic"));
        }
        return monochrome(themed, symbolDrawing(symbol), ink);
    }
    // Profile icons name symbols we have no picture for: a dot in the accent colour.
    QPixmap dot(16, 16);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour.isValid() ? colour : QApplication::palette().highlight().color());
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(3, 3, 10, 10);
    return QIcon(dot);
}

QIcon quindleLogo() {
    static const QIcon logo(QStringLiteral(":/quindle/logo.png"));
    return logo;
}

QIcon trayIconImage() {
    const QColor ink = QApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 44, 48, 64}) {
        icon.addPixmap(
            tinted(renderDrawing(QStringLiteral(":/quindle/icons/quindle-tray.svg"), side), ink));
    }
    return icon;
}

}  // namespace quindle
