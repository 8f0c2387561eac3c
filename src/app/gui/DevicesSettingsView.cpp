/*
 * Lists the paired devices, with each item carrying the device id. Rename and Revoke act on the
 * selected device, and a button issues a pairing code and shows it with a QR code. The store's
 * listener may fire on any thread, so it only queues refresh() onto this widget's thread. refresh
 * rebuilds the whole list and disables both buttons until a row is selected.
 */
#include "app/gui/DevicesSettingsView.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gui/QRPixmap.h"
#include "platform/Log.h"
#include "platform/VisibleText.h"
#include "remote/PairedDevices.h"
#include "remote/PairingCodes.h"
#include "remote/QRCode.h"

namespace quindle {

namespace {

// Formats a time point as whole seconds since its clock's epoch, in local time as yyyy-MM-dd
// hh:mm; fractions of a second are dropped.
QString shownTime(Clock::TimePoint time) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

}  // namespace

DevicesSettingsView::DevicesSettingsView(const ShellServices& services, QWidget* parent)
    : QWidget(parent), services_(services) {
    setObjectName(QStringLiteral("DevicesSettingsView"));
    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("devicesList"));
    layout->addWidget(list_);

    auto* buttons = new QHBoxLayout();
    rename_ = new QPushButton(QStringLiteral("Rename..."), this);
    rename_->setObjectName(QStringLiteral("renameDevice"));
    revoke_ = new QPushButton(QStringLiteral("Revoke"), this);
    revoke_->setObjectName(QStringLiteral("revokeDevice"));
    auto* pair = new QPushButton(QStringLiteral("Pair a Phone..."), this);
    pair->setObjectName(QStringLiteral("showPairingCode"));
    buttons->addWidget(rename_);
    buttons->addWidget(revoke_);
    buttons->addStretch();
    buttons->addWidget(pair);
    layout->addLayout(buttons);

    auto* codeRow = new QHBoxLayout();
    qr_ = new QLabel(this);
    qr_->setObjectName(QStringLiteral("pairingQRCode"));
    code_ = new QLabel(this);
    code_->setObjectName(QStringLiteral("pairingCode"));
    code_->setWordWrap(true);
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    codeRow->addWidget(qr_);
    codeRow->addWidget(code_, 1);
    layout->addLayout(codeRow);

    connect(rename_, &QPushButton::clicked, this, [this] { renameSelected(); });
    connect(revoke_, &QPushButton::clicked, this, [this] { revokeSelected(); });
    connect(pair, &QPushButton::clicked, this, [this] { showPairingCode(); });
    // The row is -1 when there is no current row, which disables both buttons.
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        rename_->setEnabled(row >= 0);
        revoke_->setEnabled(row >= 0);
    });
    if (services_.devices != nullptr) {
        // Changes come from any thread (a pairing on a network thread, `quindle devices`).
        QPointer<DevicesSettingsView> self(this);
        // The listener captures a QPointer rather than this. The queued lambda checks it again
        // because the widget can be destroyed between queueing and running.
        listener_ = services_.devices->addListener([self] {
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self)
                        self->refresh();
                },
                Qt::QueuedConnection);
        });
    }
    pair->setEnabled(services_.pairingCodes != nullptr);
    refresh();
}

DevicesSettingsView::~DevicesSettingsView() {
    // listener_ is only set when a store exists, so only then is there a listener to remove.
    if (services_.devices != nullptr) {
        services_.devices->removeListener(listener_);
    }
}

void DevicesSettingsView::refresh() {
    list_->clear();
    if (services_.devices != nullptr) {
        for (const auto& device : services_.devices->list()) {
            // The origin is the address the device's page holds its credential for.
            const QString origin = device.origin.empty()
                                       ? QStringLiteral("an earlier version's browser cookie")
                                       : QString::fromStdString(device.origin);
            auto* item = new QListWidgetItem(
                QStringLiteral("%1\nPaired %2%3 · last seen %4 from %5\nFor %6")
                    .arg(
                        QString::fromStdString(visibleText(device.name)), shownTime(device.created),
                        device.viaToken.empty() ? QString() : QStringLiteral(" via remote access"),
                        shownTime(device.lastSeen), QString::fromStdString(device.address), origin),
                list_);
            // The id, not the row, identifies the device, because a refresh can rebuild the list
            // between selection and click.
            item->setData(Qt::UserRole, QString::fromStdString(device.id));
        }
    }
    // With no devices, one placeholder item is added. It has no id, and NoItemFlags keeps it from
    // being selected.
    if (list_->count() == 0) {
        auto* item = new QListWidgetItem(QStringLiteral("No paired devices yet."), list_);
        item->setFlags(Qt::NoItemFlags);
    }
    rename_->setEnabled(false);
    revoke_->setEnabled(false);
}

std::optional<PairedDevice> DevicesSettingsView::selectedDevice() const {
    auto* item = list_->currentItem();
    if (item == nullptr || services_.devices == nullptr) {
        return std::nullopt;
    }
    // The device is looked up again here; if it was revoked since the list was built, the result
    // is nullopt.
    return services_.devices->find(item->data(Qt::UserRole).toString().toStdString());
}

void DevicesSettingsView::renameSelected() {
    const auto device = selectedDevice();
    if (!device) {
        return;
    }
    // device is a local copy, so id stays valid across the modal dialog even if the store changes
    // meanwhile.
    const std::string& id = device->id;
    bool ok = false;
    const QString name =
        QInputDialog::getText(this, QStringLiteral("Rename Device"), QStringLiteral("Name:"),
                              QLineEdit::Normal, QString::fromStdString(device->name), &ok);
    // Cancel, or a blank or whitespace-only name, leaves the device unchanged; any other name is
    // stored trimmed.
    if (ok && !name.trimmed().isEmpty()) {
        if (!services_.devices->rename(id, name.trimmed().toStdString())) {
            logLine("Devices: could not rename " + id + ": it is no longer paired");
        }
    }
}

void DevicesSettingsView::revokeSelected() {
    const auto device = selectedDevice();
    if (!device) {
        return;
    }
    const std::string& id = device->id;
    const auto answer = QMessageBox::question(
        this, QStringLiteral("Revoke Device"),
        QStringLiteral("Revoke \"%1\"? It is disconnected at once and must be paired again to "
                       "use the deck.")
            .arg(QString::fromStdString(visibleText(device->name))));
    // Only an explicit Yes revokes. A device that is already gone is just logged.
    if (answer == QMessageBox::Yes) {
        if (!services_.devices->revoke(id)) {
            logLine("Devices: " + id + " was no longer paired");
        }
    }
}

void DevicesSettingsView::showPairingCode() {
    if (services_.pairingCodes == nullptr) {
        return;
    }
    // Each click issues a new code, which replaces the text shown.
    const auto code = services_.pairingCodes->issue();
    const auto addresses = services_.pairingAddresses ? services_.pairingAddresses(code.linkSecret)
                                                      : std::vector<std::string>{};
    // The digits are split after the third character, so "123456" shows as "123 456".
    QString text = QStringLiteral(
                       "<b>Pairing code: %1 %2</b><br>Scan the QR code with the phone, "
                       "or open the address on it and type the code. The code works "
                       "once and expires in 5 minutes.")
                       .arg(QString::fromStdString(code.digits.substr(0, 3)),
                            QString::fromStdString(code.digits.substr(3)));
    if (!addresses.empty()) {
        const auto& first = addresses.front();
        text +=
            QStringLiteral("<br><tt>%1/pair</tt>")
                .arg(QString::fromStdString(first.substr(0, first.find("/pair"))).toHtmlEscaped());
        qr_->setPixmap(qrCodePixmap(first, 180, devicePixelRatioF()));
    }
    // The note appears only when a requirePairing function is set and returns false.
    if (services_.requirePairing && !services_.requirePairing()) {
        text += QStringLiteral(
            "<br>Pairing is switched off in General, so devices on the local "
            "network connect without it.");
    }
    code_->setText(text);
}

}  // namespace quindle
