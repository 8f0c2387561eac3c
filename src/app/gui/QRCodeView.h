#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

namespace quindle {

class TunnelService;

/// @brief The remote-access pairing panel: the connection string as a QR code, as selectable
/// text, and a "Copy URL" button. Redraws on every change of the tunnel's state.
/// GUI thread only; @p tunnel must outlive the view.
class QRCodeView : public QWidget {
    Q_OBJECT
  public:
    explicit QRCodeView(TunnelService& tunnel, QWidget* parent = nullptr);
    ~QRCodeView() override;

    /// The text shown, encoded and copied.
    QString connectionText() const;

  private:
    void refresh();

    TunnelService& tunnel_;
    std::uint64_t listener_ = 0;
    QLabel* image_ = nullptr;
    QWidget* waiting_ = nullptr;
    QLabel* text_ = nullptr;
};

}  // namespace quindle
