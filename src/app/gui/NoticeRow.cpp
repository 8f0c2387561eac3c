/*
 * A row, hidden until shown, made of a wrapping message label, a detail label toggled by a
 * "Details" link, and a button row whose last two items are a stretch and that link. show() puts
 * in the texts and a new set of action buttons, except when the same notice is already on screen.
 * clear() only hides the row and leaves the texts, which message() and detail() still return.
 */
#include "app/gui/NoticeRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui/Appearance.h"

namespace quindle {

NoticeRow::NoticeRow(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setSpacing(4);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("noticeMessage"));
    message_->setWordWrap(true);
    layout->addWidget(message_);
    detail_ = new QLabel(this);
    detail_->setObjectName(QStringLiteral("noticeDetail"));
    detail_->setWordWrap(true);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detail_->setStyleSheet(QStringLiteral("font-size: 8pt;"));
    makeSecondary(detail_);
    detail_->hide();
    layout->addWidget(detail_);
    // Keeps the stretch and the Details link as its last two items; the action buttons are
    // inserted in front of them.
    buttons_ = new QHBoxLayout();
    buttons_->setSpacing(6);
    detailsLink_ = new QPushButton(QStringLiteral("Details"), this);
    detailsLink_->setObjectName(QStringLiteral("noticeDetails"));
    detailsLink_->setFlat(true);
    connect(detailsLink_, &QPushButton::clicked, this, [this] {
        // Flips the detail's visibility, and the link's text follows the new state.
        detail_->setVisible(detail_->isHidden());
        detailsLink_->setText(detail_->isHidden() ? QStringLiteral("Details")
                                                  : QStringLiteral("Hide Details"));
    });
    buttons_->addStretch();
    buttons_->addWidget(detailsLink_);
    layout->addLayout(buttons_);
    hide();
}

void NoticeRow::show(const QString& message, const QString& detail, std::vector<Action> actions,
                     bool isError) {
    // Redraws come often (every client that connects); the same notice keeps its buttons, so
    // a click on one never meets a button that was just replaced.
    if (!isHidden() && message_->text() == message && detail_->text() == detail) {
        return;
    }
    message_->setText(message);
    // An empty sheet for a non-error puts the default colour back.
    message_->setStyleSheet(
        isError ? QStringLiteral("color: %1;").arg(errorTextColour(palette()).name()) : QString());
    detail_->setText(detail);
    // Each new notice starts with its detail collapsed.
    detail_->hide();
    detailsLink_->setText(QStringLiteral("Details"));
    detailsLink_->setVisible(!detail.isEmpty());
    // The buttons before the stretch belong to the previous notice.
    while (buttons_->count() > 2) {
        auto* item = buttons_->takeAt(0);
        // Later: the button pressed may be the one whose action brought this notice.
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    int at = 0;
    for (Action& action : actions) {
        auto* button = new QPushButton(action.title, this);
        button->setObjectName(action.objectName);
        // The action's run is moved into the lambda; an empty one makes the button do nothing.
        connect(button, &QPushButton::clicked, this, [run = std::move(action.run)] {
            if (run) {
                run();
            }
        });
        // Inserting at 0, 1, … keeps the actions in their given order, ahead of the stretch.
        buttons_->insertWidget(at++, button);
    }
    setVisible(true);
}

void NoticeRow::clear() {
    setVisible(false);
}

QString NoticeRow::message() const {
    return message_->text();
}

QString NoticeRow::detail() const {
    return detail_->text();
}

}  // namespace quindle
