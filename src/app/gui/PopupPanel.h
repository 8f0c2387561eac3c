#pragma once

#include <QRect>
#include <QWidget>

class QScrollArea;

namespace quindle {

class TrayPanel;

/// @brief The frameless popup that holds the panel, 300 wide and at least 400 high (taller when
/// the panel's content needs it, up to the screen's height, then it scrolls); it closes when
/// the user clicks elsewhere or presses Escape, and emits willClose() each time it closes.
class PopupPanel : public QWidget {
    Q_OBJECT
  public:
    explicit PopupPanel(TrayPanel* content);
    TrayPanel* content() const { return content_; }

    /// Keeps the panel within @p area (the available part of the screen it opens on).
    void fitTo(const QRect& area);

  signals:
    void willClose();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    /// Escape on a page of the panel goes back to the main page; on the main page it closes.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    /// Grows or shrinks the height to the content, keeping the panel on its screen.
    void fitContent();

    TrayPanel* content_;
    QScrollArea* scroll_ = nullptr;
    QRect area_;
};

}  // namespace quindle
