#include "app/gui/AISettingsView.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "app/AIConnectionCheck.h"
#include "app/TaskSpawn.h"
#include "app/gui/Appearance.h"
#include "app/gui/PlainErrors.h"
#include "model/ConfigManager.h"

namespace quindle {
namespace {

boost::asio::awaitable<void> runConnectionTest(boost::asio::any_io_executor tasks, HttpClient& http,
                                               std::string url, std::string apiKey,
                                               std::shared_ptr<std::string> out) {
    *out = co_await checkAIConnection(std::move(tasks), http, std::move(url), std::move(apiKey));
}

/// What a failed connection test means: the provider's HTTP status told plainly, or the
/// network that could not be reached.
QString plainAIFailure(const QString& outcome) {
    static const QString statusPrefix = QStringLiteral("Error: Status ");
    if (outcome.startsWith(statusPrefix)) {
        bool ok = false;
        const long status = outcome.mid(statusPrefix.size()).toLong(&ok);
        if (ok) {
            return plainHttpStatus(status);
        }
    }
    if (outcome == QStringLiteral("No API key")) {
        return outcome;
    }
    return QStringLiteral(
        "Quindle could not reach the AI provider. Check the internet connection "
        "and try again.");
}

}  // namespace

AISettingsView::AISettingsView(MainQueue& mainQueue, ConfigManager& config, HttpClient& http,
                               boost::asio::any_io_executor tasks, std::string messagesUrl,
                               QWidget* parent)
    : QWidget(parent),
      mainQueue_(mainQueue),
      config_(config),
      http_(http),
      tasks_(std::move(tasks)),
      messagesUrl_(std::move(messagesUrl)) {
    setObjectName(QStringLiteral("AISettingsView"));
    auto* layout = new QVBoxLayout(this);
    auto* api = new QGroupBox(QStringLiteral("AI Provider"), this);
    auto* apiLayout = new QVBoxLayout(api);
    key_ = new QLineEdit(api);
    key_->setObjectName(QStringLiteral("apiKey"));
    key_->setPlaceholderText(QStringLiteral("API Key"));
    key_->setEchoMode(QLineEdit::Password);
    key_->setText(QString::fromStdString(config_.loadSettings().claudeApiKey.value_or("")));
    apiLayout->addWidget(key_);
    auto* hint = new QLabel(QStringLiteral("Get an API key from your AI provider's console"), api);
    hint->setStyleSheet(QStringLiteral("font-size: 8pt;"));
    makeSecondary(hint);
    apiLayout->addWidget(hint);
    auto* row = new QHBoxLayout();
    test_ = new QPushButton(QStringLiteral("Test Connection"), api);
    test_->setObjectName(QStringLiteral("testConnection"));
    row->addWidget(test_);
    spinner_ = new QProgressBar(api);
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(20, 8);
    row->addWidget(spinner_);
    result_ = new QLabel(api);
    result_->setObjectName(QStringLiteral("testResult"));
    result_->setWordWrap(true);
    row->addWidget(result_, 1);
    apiLayout->addLayout(row);
    layout->addWidget(api);

    auto* about = new QGroupBox(QStringLiteral("About AI Features"), this);
    auto* aboutLayout = new QVBoxLayout(about);
    auto* text = new QLabel(
        QStringLiteral("AI features allow you to generate actions using natural language. For "
                       "example, type \"Switch to my Gmail tab\" and Quindle will generate the "
                       "script that does it."),
        about);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("font-size: 8pt;"));
    makeSecondary(text);
    aboutLayout->addWidget(text);
    layout->addWidget(about);
    layout->addStretch();

    connect(key_, &QLineEdit::textChanged, this, [this](const QString& typed) {
        std::optional<std::string> key;
        if (!typed.isEmpty()) {
            key = typed.toStdString();
        }
        config_.updateSettings([&key](AppSettings& s) { s.claudeApiKey = key; });
        refresh();
    });
    connect(test_, &QPushButton::clicked, this, [this] { checkAIConnection(); });
    refresh();
}

void AISettingsView::refresh() {
    test_->setEnabled(!key_->text().isEmpty() && !isTestingAPI_);
    spinner_->setVisible(isTestingAPI_);
    result_->setVisible(testResult_.has_value());
    if (testResult_) {
        const bool success = testResult_->contains(QStringLiteral("Success"));
        // A failure in plain words; the exact reply stays in the tooltip for "Details".
        result_->setText(success ? *testResult_ : plainAIFailure(*testResult_));
        result_->setToolTip(success ? QString() : *testResult_);
        result_->setStyleSheet(QStringLiteral("font-size: 8pt; color: %1;")
                                   .arg(success ? (isDark(palette()) ? QStringLiteral("#81c995")
                                                                     : QStringLiteral("#1e7e34"))
                                                : errorTextColour(palette()).name()));
    }
}

void AISettingsView::checkAIConnection() {
    const QString key = key_->text();
    if (key.isEmpty()) {
        testResult_ = QStringLiteral("No API key");
        refresh();
        return;
    }
    isTestingAPI_ = true;
    testResult_.reset();
    refresh();
    auto outcome = std::make_shared<std::string>();
    QPointer<AISettingsView> self(this);
    spawnTask(tasks_, mainQueue_,
              runConnectionTest(tasks_, http_, messagesUrl_, key.toStdString(), outcome),
              [self, outcome](std::exception_ptr error) {
                  if (!self) {
                      return;
                  }
                  self->isTestingAPI_ = false;
                  self->testResult_ =
                      QString::fromStdString(error ? "Error: " + describeError(error) : *outcome);
                  self->refresh();
              });
}

}  // namespace quindle
