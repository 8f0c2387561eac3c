#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "remote/PairingCodes.h"

class QLabel;
class QPushButton;
class QTimer;

namespace quindle {

/// @brief The panel's "Connect a Phone" block: the addresses on the local network of the port
/// the server listens on, a QR code that opens the first one with a one-time pairing code (so
/// scanning it pairs the phone), and a Copy button that says "Copied". With https required, the
/// QR code opens the https address, beside a second one, "Trust this computer first", that
/// opens the page telling the phone how; the authority's fingerprint is shown to compare with
/// the one the phone shows.
/// GUI thread only.
class ConnectPhoneView : public QWidget {
    Q_OBJECT
  public:
    struct Source {
        /// "http://<address>:<port>/" for the port in use, local-network addresses first;
        /// empty while the server does not listen.
        std::function<std::vector<std::string>()> addresses;
        /// Addresses of bridges, containers and tunnels with their interface names: listed
        /// under "Other addresses", never put in the QR code.
        std::function<std::vector<std::string>()> otherAddresses;
        /// A fresh one-time pairing code and link, or nothing when pairing is switched off.
        std::function<std::optional<PairingCodes::Code>()> issueCode;
        /// The https form of the first address the certificate covers when https is required
        /// (LanTls::secureAddress); empty or absent: the QR code opens http.
        std::function<std::string(const std::vector<std::string>&)> secureAddress;
        /// The authority's SHA-256 fingerprint in groups of four; empty or absent: none.
        std::function<std::string()> fingerprint;
    };

    explicit ConnectPhoneView(Source source, QWidget* parent = nullptr);

    /// Reads the addresses again and shows a fresh pairing code; called each time the panel
    /// opens, and by itself before a code shown runs out.
    void renew();
    /// What the QR code holds and Copy copies (empty while the server does not listen).
    QString link() const { return link_; }

  private:
    Source source_;
    QString link_;
    QLabel* image_ = nullptr;
    QLabel* trustTitle_ = nullptr;
    QLabel* trustImage_ = nullptr;
    QLabel* fingerprint_ = nullptr;
    QLabel* addresses_ = nullptr;
    QLabel* otherAddresses_ = nullptr;
    QLabel* code_ = nullptr;
    QLabel* unavailable_ = nullptr;
    QPushButton* copy_ = nullptr;
    QTimer* renewTimer_ = nullptr;
};

}  // namespace quindle
