/*
 * A flat, full-width push button with an icon; it restyles itself through a style sheet whenever
 * the pointer enters or leaves, and runs its stored action on clicked. Return and Enter without
 * modifiers call click(), so mouse, Space and these keys all go through the one clicked
 * connection, which logs the current title and then runs the action.
 */
#include "app/gui/MenuActionButton.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "app/gui/Appearance.h"
#include "app/gui/Symbols.h"
#include "platform/Log.h"

namespace quindle {

MenuActionButton::MenuActionButton(const QString& symbol, const QString& title,
                                   const QColor& colour, std::function<void()> action,
                                   QWidget* parent)
    : QPushButton(symbolIcon(symbol), title, parent), colour_(colour), action_(std::move(action)) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(16, 16));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    applyStyle();
    // An empty action is allowed: the click is only logged.
    connect(this, &QPushButton::clicked, this, [this] {
        logLine("MenuActionButton: Button action triggered - " + text().toStdString());
        if (action_) {
            action_();
        }
    });
}

void MenuActionButton::setTitle(const QString& title) {
    setText(title);
}

void MenuActionButton::applyStyle() {
    // Coloured rows (Quit, Stop) are brightened on a dark panel to stay readable.
    const QString text = !colour_.isValid()  ? QStringLiteral("palette(text)")
                         : isDark(palette()) ? colour_.lighter(150).name()
                                             : colour_.name();
    // Alpha 26 of 255 tints the row by about 10%; the focus rule's 46 gives about 18%.
    const QString background =
        isHovering_ ? QStringLiteral("rgba(48, 140, 198, 26)") : QStringLiteral("transparent");
    // The focused row (Tab, arrow keys) is marked like the one under the pointer.
    setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 6px 12px;"
                                 " color: %1; background: %2; }"
                                 " QPushButton:focus { background: rgba(48, 140, 198, 46); }")
                      .arg(text, background));
}

void MenuActionButton::enterEvent(QEnterEvent* event) {
    isHovering_ = true;
    applyStyle();
    QPushButton::enterEvent(event);
}

void MenuActionButton::leaveEvent(QEvent* event) {
    isHovering_ = false;
    applyStyle();
    QPushButton::leaveEvent(event);
}

void MenuActionButton::keyPressEvent(QKeyEvent* event) {
    // Only plain Return or Enter; with any modifier the key goes to QPushButton as usual.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void MenuActionButton::mouseReleaseEvent(QMouseEvent* event) {
    // Logs a left-button release inside the button, before the base class handles the release and
    // emits clicked.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        logLine("MenuActionButton: TapGesture triggered - " + text().toStdString());
    }
    QPushButton::mouseReleaseEvent(event);
}

}  // namespace quindle
