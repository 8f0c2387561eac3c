#pragma once

#include <QWidget>
#include <cstdint>
#include <optional>

#include "app/gui/ShellServices.h"
#include "remote/PairedDevices.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace quindle {

/// @brief The Devices tab: the paired phones and browsers with Rename and Revoke, and a
/// pairing code with its QR code for the next one. GUI thread only; it follows changes made
/// elsewhere (`quindle devices`, a new pairing) while it is open.
class DevicesSettingsView : public QWidget {
    Q_OBJECT
  public:
    explicit DevicesSettingsView(const ShellServices& services, QWidget* parent = nullptr);
    ~DevicesSettingsView() override;

    void refresh();

  private:
    std::optional<PairedDevice> selectedDevice() const;
    void renameSelected();
    void revokeSelected();
    void showPairingCode();

    ShellServices services_;
    QListWidget* list_ = nullptr;
    QPushButton* rename_ = nullptr;
    QPushButton* revoke_ = nullptr;
    QLabel* code_ = nullptr;
    QLabel* qr_ = nullptr;
    std::uint64_t listener_ = 0;
};

}  // namespace quindle
