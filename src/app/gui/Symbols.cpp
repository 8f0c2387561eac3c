#include "app/gui/Symbols.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

namespace quindle {
namespace {

struct SymbolMapping {
    const char* theme;
    QStyle::StandardPixmap fallback;
};

const QHash<QString, SymbolMapping>& mappings() {
    static const QHash<QString, SymbolMapping> table = {
        {"network", {"network-wired", QStyle::SP_DriveNetIcon}},
        {"iphone.and.arrow.forward", {"phone", QStyle::SP_ComputerIcon}},
        {"cloud", {"weather-overcast", QStyle::SP_DriveNetIcon}},
        {"keyboard", {"input-keyboard", QStyle::SP_ComputerIcon}},
        {"cloud.fill", {"weather-overcast", QStyle::SP_DriveNetIcon}},
        {"arrow.triangle.2.circlepath", {"view-refresh", QStyle::SP_BrowserReload}},
        {"person.circle", {"avatar-default", QStyle::SP_DirHomeIcon}},
        {"qrcode.viewfinder", {"view-barcode-qr", QStyle::SP_FileDialogDetailedView}},
        {"xmark.circle", {"process-stop", QStyle::SP_DialogCancelButton}},
        {"xmark.circle.fill", {"window-close", QStyle::SP_TitleBarCloseButton}},
        {"globe", {"applications-internet", QStyle::SP_DriveNetIcon}},
        {"safari", {"web-browser", QStyle::SP_DirLinkIcon}},
        {"arrow.down.circle", {"software-update-available", QStyle::SP_ArrowDown}},
        {"arrow.up.circle", {"go-up", QStyle::SP_ArrowUp}},
        {"gear", {"preferences-system", QStyle::SP_FileDialogContentsView}},
        {"power", {"system-shutdown", QStyle::SP_BrowserStop}},
        {"doc.on.doc", {"edit-copy", QStyle::SP_FileDialogNewFolder}},
        {"star.fill", {"starred", QStyle::SP_DialogApplyButton}},
    };
    return table;
}

}  // namespace

QIcon symbolIcon(const QString& symbol, const QColor& colour) {
    const auto it = mappings().constFind(symbol);
    if (it != mappings().constEnd()) {
        QIcon themed = QIcon::fromTheme(QString::fromLatin1(it->theme));
        if (!themed.isNull()) {
            return themed;
        }
        return QApplication::style()->standardIcon(it->fallback);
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

}  // namespace quindle
