/*
 * The pairing panel: a fixed-width column with a header, a 200×200 slot filled by the QR image or
 * by a busy indicator, the connection text, and a copy button. The constructor registers a
 * listener on the tunnel and the destructor removes it. Every notification calls refresh, which
 * reads the text and URL from the tunnel again and decides which of the image and the waiting
 * widget is visible.
 */
#include "app/gui/QRCodeView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/gui/Appearance.h"
#include "app/gui/CopyButton.h"
#include "app/gui/QRPixmap.h"
#include "app/gui/Symbols.h"
#include "remote/PairingCode.h"
#include "remote/TunnelService.h"

namespace quindle {

QRCodeView::QRCodeView(TunnelService& tunnel, QWidget* parent) : QWidget(parent), tunnel_(tunnel) {
    setObjectName(QStringLiteral("QRCodeView"));
    setFixedWidth(280);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);

    auto* header = new QHBoxLayout();
    auto* globe = new QLabel(this);
    globe->setPixmap(symbolIcon("globe").pixmap(16, 16));
    header->addStretch();
    header->addWidget(globe);
    auto* title = new QLabel(QStringLiteral("Remote Access"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title);
    header->addStretch();
    layout->addLayout(header);

    image_ = new QLabel(this);
    image_->setObjectName(QStringLiteral("qrImage"));
    image_->setFixedSize(200, 200);
    image_->setAlignment(Qt::AlignCenter);
    layout->addWidget(image_, 0, Qt::AlignHCenter);
    waiting_ = new QWidget(this);
    waiting_->setObjectName(QStringLiteral("qrWaiting"));
    waiting_->setFixedSize(200, 200);
    auto* waitingLayout = new QVBoxLayout(waiting_);
    waitingLayout->setSpacing(12);
    waitingLayout->addStretch();
    auto* spinner = new QProgressBar(waiting_);
    // A range of 0 to 0 turns the progress bar into an endless busy indicator.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 12);
    waitingLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* starting = new QLabel(QStringLiteral("Connecting…"), waiting_);
    makeSecondary(starting);
    waitingLayout->addWidget(starting, 0, Qt::AlignHCenter);
    waitingLayout->addStretch();
    layout->addWidget(waiting_, 0, Qt::AlignHCenter);

    auto* textBlock = new QVBoxLayout();
    textBlock->setSpacing(4);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("connectionText"));
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignHCenter);
    text_->setStyleSheet(QStringLiteral("font-family: monospace; font-size: 8pt;"));
    makeSecondary(text_);
    textBlock->addWidget(text_);
    auto* anywhere = new QLabel(QStringLiteral("Works from anywhere"), this);
    anywhere->setAlignment(Qt::AlignHCenter);
    anywhere->setStyleSheet(QStringLiteral("font-size: 7pt; color: #34a853;"));
    textBlock->addWidget(anywhere);
    layout->addLayout(textBlock);

    // The text is fetched at click time, so the current connection string is copied.
    auto* copy = copyButton(
        QStringLiteral("Copy URL"), [this] { return connectionText(); }, this);
    copy->setObjectName(QStringLiteral("copyURLButton"));
    layout->addWidget(copy, 0, Qt::AlignHCenter);

    // The id is kept for removal in the destructor; refresh also runs once here so the view is
    // filled before any change arrives.
    listener_ = tunnel_.addListener([this] { refresh(); });
    refresh();
}

QRCodeView::~QRCodeView() {
    // Removing the listener keeps the tunnel from calling refresh on a destroyed view.
    tunnel_.removeListener(listener_);
}

QString QRCodeView::connectionText() const {
    return QString::fromStdString(connectionString(tunnel_));
}

void QRCodeView::refresh() {
    text_->setText(connectionText());
    const auto url = tunnel_.authenticatedURL();
    // No authenticated URL gives a null pixmap, as does a failed encoding.
    const QPixmap pixmap = url ? qrCodePixmap(*url, 200, devicePixelRatioF()) : QPixmap();
    if (!pixmap.isNull()) {
        image_->setPixmap(pixmap);
        image_->show();
        waiting_->hide();
        return;
    }
    image_->clear();
    // Three outcomes: a QR code shows the image; no tunnel URL yet shows the spinner; a tunnel URL
    // without a QR code shows the cleared image slot, which keeps its 200×200 space.
    const bool waiting = !tunnel_.tunnelURL().has_value();
    image_->setVisible(!waiting);
    waiting_->setVisible(waiting);
}

}  // namespace quindle
