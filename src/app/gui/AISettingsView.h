#pragma once

#include <QWidget>
#include <boost/asio/any_io_executor.hpp>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace quindle {

class ConfigManager;
class HttpClient;
class MainQueue;

/// @brief The AI tab: the provider's API key (saved at every edit) and a connection test.
/// GUI thread only; the services must outlive the view.
class AISettingsView : public QWidget {
    Q_OBJECT
  public:
    AISettingsView(MainQueue& mainQueue, ConfigManager& config, HttpClient& http,
                   boost::asio::any_io_executor tasks, std::string messagesUrl,
                   QWidget* parent = nullptr);

    bool isTestingAPI() const { return isTestingAPI_; }
    const std::optional<QString>& testResult() const { return testResult_; }

  private:
    void refresh();
    void checkAIConnection();

    MainQueue& mainQueue_;
    ConfigManager& config_;
    HttpClient& http_;
    boost::asio::any_io_executor tasks_;
    std::string messagesUrl_;
    bool isTestingAPI_ = false;
    std::optional<QString> testResult_;
    QLineEdit* key_ = nullptr;
    QPushButton* test_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QLabel* result_ = nullptr;
};

}  // namespace quindle
