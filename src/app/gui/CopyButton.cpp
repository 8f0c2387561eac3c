/*
 * Builds a button that puts the current text() on the clipboard at each click, shows "Copied",
 * then uses a single-shot timer to put the title back.
 */
#include "app/gui/CopyButton.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include "app/gui/Symbols.h"

namespace quindle {

QPushButton* copyButton(const QString& title, std::function<QString()> text, QWidget* parent) {
    auto* button = new QPushButton(symbolIcon("doc.on.doc"), title, parent);
    // The timer is parented to the button, so it is freed with it. A second click restarts it, so
    // "Copied" stays for kCopiedFeedbackMs after the last click.
    auto* restore = new QTimer(button);
    restore->setSingleShot(true);
    restore->setInterval(kCopiedFeedbackMs);
    QObject::connect(restore, &QTimer::timeout, button,
                     [button, title] { button->setText(title); });
    QObject::connect(button, &QPushButton::clicked, button,
                     [button, restore, text = std::move(text)] {
                         QGuiApplication::clipboard()->setText(text());
                         button->setText(QStringLiteral("Copied"));
                         restore->start();
                     });
    return button;
}

}  // namespace quindle
