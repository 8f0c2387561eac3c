#pragma once

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <filesystem>
#include <string>

#include "ChildProcess.h"

namespace quindle::test {

/// What a phone camera reads from @p pixmap (zbarimg's output, one line per code), with a
/// white margin around it as it sits on the panel. The picture goes through @p scratch.
inline std::string scanQR(const QPixmap& pixmap, const std::filesystem::path& scratch) {
    QImage framed(pixmap.width() + 40, pixmap.height() + 40, QImage::Format_Grayscale8);
    framed.fill(Qt::white);
    {
        QPainter painter(&framed);
        painter.drawPixmap(20, 20, pixmap);
    }
    framed.save(QString::fromStdString(scratch.string()));
    ChildProcess zbar("/usr/bin/zbarimg", {"--raw", "-q", "--nodbus", scratch.string()}, {});
    zbar.wait();
    return zbar.output();
}

}  // namespace quindle::test
