#include "app/gui/PopupPanel.h"

#include <QEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "app/gui/TrayPanel.h"

namespace quindle {

PopupPanel::PopupPanel(TrayPanel* content)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), content_(content) {
    setObjectName(QStringLiteral("PopupPanel"));
    setFixedSize(300, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 0, 10, 0);
    content_->setParent(this);
    layout->addWidget(content_);
    // Rows appear and disappear with the tunnel and account state; a fixed height would
    // squeeze the status rows together.
    content_->installEventFilter(this);
    fitContent();
}

bool PopupPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::LayoutRequest) {
        fitContent();
    }
    return QWidget::eventFilter(watched, event);
}

void PopupPanel::fitContent() {
    const int height = std::max(400, layout()->sizeHint().height());
    if (height == this->height()) {
        return;
    }
    setFixedHeight(height);
    if (!isVisible()) {
        return;
    }
    if (const QScreen* s = screen(); s != nullptr) {
        const QRect area = s->availableGeometry();
        if (geometry().bottom() > area.bottom()) {
            move(x(), std::max(area.top(), area.bottom() - height));
        }
    }
}

void PopupPanel::showEvent(QShowEvent* event) {
    content_->panelShown();
    QWidget::showEvent(event);
}

void PopupPanel::hideEvent(QHideEvent* event) {
    emit willClose();
    QWidget::hideEvent(event);
}

}  // namespace quindle
