#pragma once

#include <QWidget>
#include <boost/asio/awaitable.hpp>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace quindle {

class CloudSyncService;
class ConfigManager;
class MainQueue;

/// @brief The Cloud tab: cloud sync switches, the sign-in / sign-up / password-reset form,
/// and, when signed in, the account and on-demand upload and download. Follows the account
/// state live. GUI thread only; the services must outlive the view.
class CloudSettingsView : public QWidget {
    Q_OBJECT
  public:
    CloudSettingsView(MainQueue& mainQueue, ConfigManager& config, CloudSyncService& cloud,
                      QWidget* parent = nullptr);
    ~CloudSettingsView() override;

    bool isLoading() const { return isLoading_; }
    bool isSignUpMode() const { return isSignUpMode_; }
    bool isForgotPasswordMode() const { return isForgotPasswordMode_; }

  private:
    void build();
    void refresh();
    /// Starts @p operation with the spinner on; @p succeeded runs after it completes.
    void run(boost::asio::awaitable<void> operation, std::function<void()> succeeded);
    void mainButtonPressed();

    MainQueue& mainQueue_;
    ConfigManager& config_;
    CloudSyncService& cloud_;
    std::uint64_t listener_ = 0;
    bool isLoading_ = false;
    bool isSignUpMode_ = false;
    bool isForgotPasswordMode_ = false;
    QString errorMessage_;
    QString successMessage_;

    QCheckBox* cloudEnabled_ = nullptr;
    QGroupBox* form_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    QPushButton* mainButton_ = nullptr;
    QProgressBar* formSpinner_ = nullptr;
    QPushButton* switchMode_ = nullptr;
    QPushButton* forgot_ = nullptr;
    QGroupBox* account_ = nullptr;
    QLabel* accountEmail_ = nullptr;
    QGroupBox* sync_ = nullptr;
    QCheckBox* autoSync_ = nullptr;
    QPushButton* upload_ = nullptr;
    QProgressBar* uploadSpinner_ = nullptr;
    QPushButton* download_ = nullptr;
    QLabel* lastSync_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* success_ = nullptr;
};

}  // namespace quindle
