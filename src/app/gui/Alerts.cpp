#include "app/gui/Alerts.h"

#include <QApplication>
#include <QPushButton>

namespace quindle {

QMessageBox* showAlert(QMessageBox::Icon icon, const QString& message, const QString& informative,
                       const QStringList& buttons, std::function<void(int)> chosen) {
    auto* box = new QMessageBox(icon, QStringLiteral("Quindle"), message);
    box->setInformativeText(informative);
    box->setWindowIcon(QApplication::windowIcon());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    QList<QAbstractButton*> added;
    for (int i = 0; i < buttons.size(); ++i) {
        auto* button =
            box->addButton(buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        added.append(button);
        if (i == 0) {
            box->setDefaultButton(button);
        }
    }
    // Reported once, whichever way the box goes away (button, Escape, window close).
    auto reported = std::make_shared<bool>(false);
    auto report = [chosen, reported](int index) {
        if (!*reported) {
            *reported = true;
            if (chosen) {
                chosen(index);
            }
        }
    };
    QObject::connect(box, &QMessageBox::buttonClicked, box, [added, report](QAbstractButton* b) {
        report(static_cast<int>(added.indexOf(b)));
    });
    QObject::connect(box, &QDialog::finished, box,
                     [report, n = buttons.size()](int) { report(static_cast<int>(n) - 1); });
    box->show();
    box->raise();
    box->activateWindow();
    return box;
}

}  // namespace quindle
