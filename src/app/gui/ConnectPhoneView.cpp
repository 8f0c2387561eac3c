#include "app/gui/ConnectPhoneView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/LanTls.h"
#include "app/gui/Appearance.h"
#include "app/gui/CopyButton.h"
#include "app/gui/QRPixmap.h"
#include "app/gui/Symbols.h"
#include "remote/PairingCodes.h"

namespace quindle {
namespace {

constexpr int kQRSide = 150;
/// A new code a little before the shown one expires, so a scan never meets a dead code.
constexpr int kRenewMs = static_cast<int>(
    std::chrono::duration_cast<std::chrono::milliseconds>(PairingCodes::kLifetime).count() -
    20'000);

}  // namespace

ConnectPhoneView::ConnectPhoneView(Source source, QWidget* parent)
    : QWidget(parent), source_(std::move(source)) {
    setObjectName(QStringLiteral("ConnectPhoneView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("Connect a Phone"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);

    // Shown only when https is required: a phone that does not trust this computer yet scans
    // this one first.
    trustTitle_ = new QLabel(QStringLiteral("Trust this computer first"), this);
    trustTitle_->setObjectName(QStringLiteral("trustTitle"));
    trustTitle_->setAlignment(Qt::AlignHCenter);
    layout->addWidget(trustTitle_);
    trustImage_ = new QLabel(this);
    trustImage_->setObjectName(QStringLiteral("trustQRImage"));
    trustImage_->setFixedSize(kQRSide, kQRSide);
    trustImage_->setAlignment(Qt::AlignCenter);
    layout->addWidget(trustImage_, 0, Qt::AlignHCenter);

    image_ = new QLabel(this);
    image_->setObjectName(QStringLiteral("localQRImage"));
    image_->setFixedSize(kQRSide, kQRSide);
    image_->setAlignment(Qt::AlignCenter);
    layout->addWidget(image_, 0, Qt::AlignHCenter);
    code_ = new QLabel(this);
    code_->setObjectName(QStringLiteral("pairingCode"));
    code_->setAlignment(Qt::AlignHCenter);
    code_->setWordWrap(true);
    layout->addWidget(code_);
    // The addresses phones are offered, then those of bridges and tunnels: small, selectable.
    const auto addressList = [this, layout](const QString& name) {
        auto* label = new QLabel(this);
        label->setObjectName(name);
        label->setAlignment(Qt::AlignHCenter);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setStyleSheet(QStringLiteral("font-family: monospace; font-size: 8pt;"));
        makeSecondary(label);
        layout->addWidget(label);
        return label;
    };
    addresses_ = addressList(QStringLiteral("localAddresses"));
    otherAddresses_ = addressList(QStringLiteral("otherAddresses"));
    fingerprint_ = new QLabel(this);
    fingerprint_->setObjectName(QStringLiteral("authorityFingerprint"));
    fingerprint_->setAlignment(Qt::AlignHCenter);
    fingerprint_->setWordWrap(true);
    fingerprint_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    makeSecondary(fingerprint_);
    layout->addWidget(fingerprint_);
    unavailable_ = new QLabel(QStringLiteral("Phones can connect once the server runs."), this);
    unavailable_->setObjectName(QStringLiteral("connectUnavailable"));
    unavailable_->setWordWrap(true);
    makeSecondary(unavailable_);
    layout->addWidget(unavailable_);

    copy_ = copyButton(
        QStringLiteral("Copy Link"), [this] { return link_; }, this);
    copy_->setObjectName(QStringLiteral("copyLinkButton"));
    layout->addWidget(copy_, 0, Qt::AlignHCenter);

    renewTimer_ = new QTimer(this);
    renewTimer_->setSingleShot(true);
    renewTimer_->setInterval(kRenewMs);
    connect(renewTimer_, &QTimer::timeout, this, [this] {
        if (isVisible()) {
            renew();
        }
    });
    renew();
}

void ConnectPhoneView::renew() {
    const auto addresses = source_.addresses ? source_.addresses() : std::vector<std::string>{};
    const bool listening = !addresses.empty();
    image_->setVisible(listening);
    addresses_->setVisible(listening);
    otherAddresses_->setVisible(false);
    code_->setVisible(listening);
    copy_->setVisible(listening);
    unavailable_->setVisible(!listening);
    const std::string secure =
        listening && source_.secureAddress ? source_.secureAddress(addresses) : std::string();
    trustTitle_->setVisible(!secure.empty());
    trustImage_->setVisible(!secure.empty());
    const std::string fingerprint = source_.fingerprint ? source_.fingerprint() : std::string();
    fingerprint_->setVisible(listening && !fingerprint.empty());
    if (!listening) {
        link_.clear();
        image_->clear();
        return;
    }
    if (!secure.empty()) {
        trustImage_->setPixmap(
            qrCodePixmap(LanTls::trustAddress(secure), kQRSide, devicePixelRatioF()));
    }
    // Read from this screen, never from a page that came over plain http.
    fingerprint_->setText(
        QStringLiteral("For https, check that the phone shows this SHA-256 fingerprint:\n%1")
            .arg(QString::fromStdString(fingerprint)));
    const auto code = source_.issueCode ? source_.issueCode() : std::nullopt;
    const std::string first = secure.empty() ? addresses.front() : secure;
    link_ = QString::fromStdString(code ? first + "pair#s=" + code->linkSecret : first);
    image_->setPixmap(qrCodePixmap(link_.toStdString(), kQRSide, devicePixelRatioF()));
    if (code) {
        code_->setText(QStringLiteral("Scan with the phone's camera, or open an address and "
                                      "type the code <b>%1 %2</b>")
                           .arg(QString::fromStdString(code->digits.substr(0, 3)),
                                QString::fromStdString(code->digits.substr(3))));
    } else {
        code_->setText(QStringLiteral("Scan with the phone's camera, or open an address"));
    }
    QStringList lines;
    for (const auto& address : addresses) {
        lines << QString::fromStdString(address);
    }
    addresses_->setText(lines.join(QLatin1Char('\n')));
    const auto others =
        source_.otherAddresses ? source_.otherAddresses() : std::vector<std::string>{};
    QStringList otherLines{QStringLiteral("Other addresses:")};
    for (const auto& address : others) {
        otherLines << QString::fromStdString(address);
    }
    otherAddresses_->setText(otherLines.join(QLatin1Char('\n')));
    otherAddresses_->setVisible(!others.empty());
    renewTimer_->start();
}

}  // namespace quindle
