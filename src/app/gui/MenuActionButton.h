#pragma once

#include <QColor>
#include <QPushButton>
#include <functional>

namespace quindle {

/// @brief A full-width flat command row of the popup panel: symbol, title, highlighted while
/// the pointer is over it. Pressing it logs the press and runs the action.
class MenuActionButton : public QPushButton {
    Q_OBJECT
  public:
    MenuActionButton(const QString& symbol, const QString& title, const QColor& colour,
                     std::function<void()> action, QWidget* parent = nullptr);

    /// Changes the title (the log lines name the current one).
    void setTitle(const QString& title);
    bool isHovering() const { return isHovering_; }

  protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    /// Return and Enter press the row that has the focus, as Space does.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void applyStyle();

    QColor colour_;
    std::function<void()> action_;
    bool isHovering_ = false;
};

}  // namespace quindle
