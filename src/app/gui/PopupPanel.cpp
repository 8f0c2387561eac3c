/*
 * A frameless popup that wraps the tray panel in a scroll area at a fixed width of 300. It watches
 * the panel for layout requests and sets its own height to the content's, never below 400 and
 * never above the available screen area. After growing it moves itself back onto the screen.
 * Escape goes to the panel's goBack first, the panel is told when the popup shows, and willClose
 * goes out whenever it hides.
 */
#include "app/gui/PopupPanel.h"

#include <QEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "app/gui/TrayPanel.h"

namespace quindle {

PopupPanel::PopupPanel(TrayPanel* content)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), content_(content) {
    setObjectName(QStringLiteral("PopupPanel"));
    setWindowTitle(QStringLiteral("Quindle"));
    // Only the height changes later, through fitContent.
    setFixedSize(300, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 0, 10, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    scroll_->setWidget(content_);
    layout->addWidget(scroll_);
    // Rows appear and disappear with the tunnel and account state; a fixed height would
    // squeeze the status rows together.
    content_->installEventFilter(this);
    // With no screen, area_ stays an invalid QRect and the height is not capped.
    if (const QScreen* s = screen(); s != nullptr) {
        area_ = s->availableGeometry();
    }
    fitContent();
}

bool PopupPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::LayoutRequest) {
        fitContent();
    }
    return QWidget::eventFilter(watched, event);
}

void PopupPanel::fitTo(const QRect& area) {
    area_ = area;
    fitContent();
}

void PopupPanel::fitContent() {
    const QMargins margins = layout()->contentsMargins();
    // Example: content hint 520 with zero vertical margins gives 520; in an area 480 high the
    // height becomes 480 and the rest scrolls.
    const int wanted =
        std::max(400, content_->sizeHint().height() + margins.top() + margins.bottom());
    const int height = area_.isValid() ? std::min(wanted, area_.height()) : wanted;
    // Repeated layout requests with no change in height do nothing.
    if (height == this->height()) {
        return;
    }
    setFixedHeight(height);
    if (!isVisible() || !area_.isValid()) {
        return;
    }
    if (geometry().bottom() > area_.bottom()) {
        // Example: area bottom 1040 and height 480 move the top to 560, but never above the area's
        // top.
        move(x(), std::max(area_.top(), area_.bottom() - height));
    }
}

void PopupPanel::keyPressEvent(QKeyEvent* event) {
    // When goBack reports nothing to go back to, the base class handles Escape.
    if (event->key() == Qt::Key_Escape && content_->goBack()) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PopupPanel::showEvent(QShowEvent* event) {
    content_->panelShown();
    QWidget::showEvent(event);
}

void PopupPanel::hideEvent(QHideEvent* event) {
    // Emitted on every hide, however the popup was closed.
    emit willClose();
    QWidget::hideEvent(event);
}

}  // namespace quindle
