#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace quindle {

/// @brief An inline row that says what went wrong (or asks something) in plain words, with
/// its remedies as buttons and the technical detail behind a "Details" link. Hidden until
/// show() is called. GUI thread only.
class NoticeRow : public QWidget {
    Q_OBJECT
  public:
    struct Action {
        QString objectName;
        QString title;
        std::function<void()> run;
    };

    explicit NoticeRow(QWidget* parent = nullptr);

    /// Shows @p message (in the error colour when @p isError) with @p actions; @p detail,
    /// when not empty, is revealed by the "Details" link.
    void show(const QString& message, const QString& detail, std::vector<Action> actions,
              bool isError = true);
    void clear();
    QString message() const;
    QString detail() const;

  private:
    QLabel* message_ = nullptr;
    QLabel* detail_ = nullptr;
    QPushButton* detailsLink_ = nullptr;
    QHBoxLayout* buttons_ = nullptr;
};

}  // namespace quindle
