#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

namespace quindle {

/// @brief Shows an application-modal alert with Quindle's icon and calls @p chosen with the
/// index of the button pressed (the first is the default). Returns at once; the alert deletes
/// itself when dismissed. GUI thread only.
QMessageBox* showAlert(QMessageBox::Icon icon, const QString& message, const QString& informative,
                       const QStringList& buttons, std::function<void(int)> chosen = {});

}  // namespace quindle
