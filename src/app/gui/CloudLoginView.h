#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace quindle {

class CloudSyncService;
class MainQueue;

/// @brief The small sign-in form the popup panel opens. Calls @p onSuccess after a
/// successful sign-in. GUI thread only; the services must outlive the view.
class CloudLoginView : public QWidget {
    Q_OBJECT
  public:
    CloudLoginView(MainQueue& mainQueue, CloudSyncService& cloud, std::function<void()> onSuccess,
                   QWidget* parent = nullptr);

    bool isLoading() const { return isLoading_; }
    /// Puts the cursor in the first empty field.
    void focusFirstField();
    /// Whether @p text looks like an e-mail address (something@domain.tld, no spaces).
    static bool isPlausibleEmail(const QString& text);

  private:
    void refresh();
    void signIn();

    MainQueue& mainQueue_;
    CloudSyncService& cloud_;
    std::function<void()> onSuccess_;
    bool isLoading_ = false;
    QString errorMessage_;
    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* detail_ = nullptr;
    QPushButton* signIn_ = nullptr;
    QProgressBar* spinner_ = nullptr;
};

}  // namespace quindle
