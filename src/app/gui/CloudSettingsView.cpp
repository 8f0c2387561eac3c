#include "app/gui/CloudSettingsView.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/TaskSpawn.h"
#include "app/gui/Appearance.h"
#include "app/gui/Symbols.h"
#include "cloud/CloudSyncService.h"
#include "model/ConfigManager.h"

namespace quindle {
namespace {

/// A small wrapped note: secondary text unless @p colour says otherwise.
QLabel* caption(const QString& text, QWidget* parent, const QString& colour = {}) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    if (colour.isEmpty()) {
        label->setStyleSheet(QStringLiteral("font-size: 8pt;"));
        makeSecondary(label);
    } else {
        label->setStyleSheet(QStringLiteral("font-size: 8pt; color: %1;").arg(colour));
    }
    return label;
}

QPushButton* linkButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("font-size: 8pt; color: #1a73e8; border: none;"
                       " text-align: left;"));
    return button;
}

QProgressBar* smallSpinner(QWidget* parent) {
    auto* spinner = new QProgressBar(parent);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(24, 8);
    return spinner;
}

}  // namespace

CloudSettingsView::CloudSettingsView(MainQueue& mainQueue, ConfigManager& config,
                                     CloudSyncService& cloud, QWidget* parent)
    : QWidget(parent), mainQueue_(mainQueue), config_(config), cloud_(cloud) {
    setObjectName(QStringLiteral("CloudSettingsView"));
    build();
    QPointer<CloudSettingsView> self(this);
    listener_ = cloud_.addListener([self] {
        if (self) {
            self->refresh();
        }
    });
    refresh();
}

CloudSettingsView::~CloudSettingsView() {
    cloud_.removeListener(listener_);
}

void CloudSettingsView::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    auto* section = new QGroupBox(QStringLiteral("Cloud Sync"), content);
    auto* sectionLayout = new QVBoxLayout(section);
    cloudEnabled_ = new QCheckBox(QStringLiteral("Enable Cloud Sync"), section);
    cloudEnabled_->setObjectName(QStringLiteral("cloudEnabled"));
    cloudEnabled_->setChecked(config_.loadSettings().cloudEnabled);
    sectionLayout->addWidget(cloudEnabled_);
    sectionLayout->addWidget(
        caption(QStringLiteral("Sync your buttons and actions across devices."), section));
    layout->addWidget(section);
    connect(cloudEnabled_, &QCheckBox::toggled, this, [this](bool on) {
        config_.updateSettings([on](AppSettings& s) { s.cloudEnabled = on; });
        refresh();
    });

    form_ = new QGroupBox(content);
    form_->setObjectName(QStringLiteral("accountForm"));
    auto* formLayout = new QVBoxLayout(form_);
    email_ = new QLineEdit(form_);
    email_->setObjectName(QStringLiteral("email"));
    email_->setPlaceholderText(QStringLiteral("Email"));
    password_ = new QLineEdit(form_);
    password_->setObjectName(QStringLiteral("password"));
    password_->setPlaceholderText(QStringLiteral("Password"));
    password_->setEchoMode(QLineEdit::Password);
    formLayout->addWidget(email_);
    formLayout->addWidget(password_);
    auto* buttonRow = new QHBoxLayout();
    mainButton_ = new QPushButton(form_);
    mainButton_->setObjectName(QStringLiteral("mainButton"));
    buttonRow->addWidget(mainButton_);
    formSpinner_ = smallSpinner(form_);
    buttonRow->addWidget(formSpinner_);
    buttonRow->addStretch();
    formLayout->addLayout(buttonRow);
    switchMode_ = linkButton({}, form_);
    switchMode_->setObjectName(QStringLiteral("switchMode"));
    forgot_ = linkButton(QStringLiteral("Forgot Password?"), form_);
    forgot_->setObjectName(QStringLiteral("forgotPassword"));
    formLayout->addWidget(switchMode_);
    formLayout->addWidget(forgot_);
    layout->addWidget(form_);
    connect(email_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(password_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(mainButton_, &QPushButton::clicked, this, [this] { mainButtonPressed(); });
    connect(switchMode_, &QPushButton::clicked, this, [this] {
        if (isForgotPasswordMode_) {
            isForgotPasswordMode_ = false;
            successMessage_.clear();
        } else {
            isSignUpMode_ = !isSignUpMode_;
        }
        errorMessage_.clear();
        refresh();
    });
    connect(forgot_, &QPushButton::clicked, this, [this] {
        isForgotPasswordMode_ = true;
        errorMessage_.clear();
        successMessage_.clear();
        refresh();
    });

    account_ = new QGroupBox(QStringLiteral("Account"), content);
    account_->setObjectName(QStringLiteral("accountSection"));
    auto* accountLayout = new QVBoxLayout(account_);
    auto* signedInRow = new QHBoxLayout();
    signedInRow->addWidget(new QLabel(QStringLiteral("Signed in as"), account_));
    signedInRow->addStretch();
    accountEmail_ = new QLabel(account_);
    accountEmail_->setObjectName(QStringLiteral("accountEmail"));
    makeSecondary(accountEmail_);
    signedInRow->addWidget(accountEmail_);
    accountLayout->addLayout(signedInRow);
    auto* signOut = new QPushButton(QStringLiteral("Sign Out"), account_);
    signOut->setObjectName(QStringLiteral("signOutButton"));
    signOut->setStyleSheet(QStringLiteral("color: #dc3545;"));
    accountLayout->addWidget(signOut, 0, Qt::AlignLeft);
    layout->addWidget(account_);
    connect(signOut, &QPushButton::clicked, this, [this] { cloud_.signOut(); });

    sync_ = new QGroupBox(QStringLiteral("Sync"), content);
    sync_->setObjectName(QStringLiteral("syncSection"));
    auto* syncLayout = new QVBoxLayout(sync_);
    autoSync_ = new QCheckBox(QStringLiteral("Auto-sync changes"), sync_);
    autoSync_->setObjectName(QStringLiteral("autoSync"));
    autoSync_->setChecked(config_.loadSettings().autoSyncEnabled);
    syncLayout->addWidget(autoSync_);
    syncLayout->addWidget(caption(
        QStringLiteral("Automatically upload changes to cloud when you edit buttons or actions."),
        sync_));
    connect(autoSync_, &QCheckBox::toggled, this, [this](bool on) {
        config_.updateSettings([on](AppSettings& s) { s.autoSyncEnabled = on; });
    });
    auto* syncButtons = new QHBoxLayout();
    upload_ =
        new QPushButton(symbolIcon("arrow.up.circle"), QStringLiteral("Upload to Cloud"), sync_);
    upload_->setObjectName(QStringLiteral("uploadButton"));
    uploadSpinner_ = smallSpinner(sync_);
    download_ = new QPushButton(symbolIcon("arrow.down.circle"),
                                QStringLiteral("Download from Cloud"), sync_);
    download_->setObjectName(QStringLiteral("downloadButton"));
    syncButtons->addWidget(upload_);
    syncButtons->addWidget(uploadSpinner_);
    syncButtons->addWidget(download_);
    syncButtons->addStretch();
    syncLayout->addLayout(syncButtons);
    lastSync_ = caption({}, sync_);
    lastSync_->setObjectName(QStringLiteral("lastSync"));
    syncLayout->addWidget(lastSync_);
    layout->addWidget(sync_);
    connect(upload_, &QPushButton::clicked, this, [this] {
        run(cloud_.syncToCloud(),
            [this] { successMessage_ = QStringLiteral("Uploaded to cloud successfully!"); });
    });
    connect(download_, &QPushButton::clicked, this, [this] {
        run(cloud_.syncFromCloud(),
            [this] { successMessage_ = QStringLiteral("Downloaded from cloud successfully!"); });
    });

    error_ = caption({}, content, QStringLiteral("#dc3545"));
    error_->setObjectName(QStringLiteral("errorMessage"));
    success_ = caption({}, content, QStringLiteral("#34a853"));
    success_->setObjectName(QStringLiteral("successMessage"));
    layout->addWidget(error_);
    layout->addWidget(success_);
    layout->addStretch();
}

void CloudSettingsView::refresh() {
    const CloudSyncState state = cloud_.state();
    const bool enabled = cloudEnabled_->isChecked();
    const bool reset = isForgotPasswordMode_;
    form_->setVisible(enabled && !state.isAuthenticated);
    form_->setTitle(reset           ? QStringLiteral("Reset Password")
                    : isSignUpMode_ ? QStringLiteral("Create Account")
                                    : QStringLiteral("Sign In"));
    password_->setVisible(!reset);
    mainButton_->setText(reset           ? QStringLiteral("Send Reset Link")
                         : isSignUpMode_ ? QStringLiteral("Create Account")
                                         : QStringLiteral("Sign In"));
    const bool haveEmail = !email_->text().isEmpty();
    const bool havePassword = !password_->text().isEmpty();
    mainButton_->setEnabled(reset ? haveEmail && !isLoading_
                                  : haveEmail && havePassword && !isLoading_);
    formSpinner_->setVisible(isLoading_);
    switchMode_->setText(reset           ? QStringLiteral("Back to Sign In")
                         : isSignUpMode_ ? QStringLiteral("Already have an account? Sign In")
                                         : QStringLiteral("Don't have an account? Sign Up"));
    forgot_->setVisible(!reset && !isSignUpMode_);

    account_->setVisible(enabled && state.isAuthenticated);
    sync_->setVisible(enabled && state.isAuthenticated);
    accountEmail_->setText(state.userEmail ? QString::fromStdString(*state.userEmail)
                                           : QStringLiteral("Unknown"));
    upload_->setVisible(!isLoading_);
    uploadSpinner_->setVisible(isLoading_);
    upload_->setEnabled(!isLoading_);
    download_->setEnabled(!isLoading_);
    if (state.lastSyncDate) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(state.lastSyncDate->time_since_epoch())
                .count();
        const QDateTime when = QDateTime::fromSecsSinceEpoch(seconds);
        lastSync_->setText(
            QStringLiteral("Last sync: %1").arg(QLocale().toString(when, QLocale::ShortFormat)));
    }
    lastSync_->setVisible(state.lastSyncDate.has_value());

    error_->setText(errorMessage_);
    error_->setVisible(enabled && !errorMessage_.isEmpty());
    success_->setText(successMessage_);
    success_->setVisible(enabled && !successMessage_.isEmpty());
}

void CloudSettingsView::run(boost::asio::awaitable<void> operation,
                            std::function<void()> succeeded) {
    isLoading_ = true;
    errorMessage_.clear();
    successMessage_.clear();
    refresh();
    QPointer<CloudSettingsView> self(this);
    spawnTask(cloud_.tasks(), mainQueue_, std::move(operation),
              [self, succeeded](std::exception_ptr error) {
                  if (!self) {
                      return;
                  }
                  self->isLoading_ = false;
                  if (error) {
                      self->errorMessage_ = QString::fromStdString(describeError(error));
                  } else if (succeeded) {
                      succeeded();
                  }
                  self->refresh();
              });
}

void CloudSettingsView::mainButtonPressed() {
    const std::string email = email_->text().toStdString();
    if (isForgotPasswordMode_) {
        run(cloud_.resetPassword(email), [this, typed = email_->text()] {
            successMessage_ =
                QStringLiteral("Password reset link sent to %1. Check your inbox.").arg(typed);
            isForgotPasswordMode_ = false;
        });
        return;
    }
    const std::string password = password_->text().toStdString();
    if (isSignUpMode_) {
        run(cloud_.signUp(email, password), [this] {
            password_->clear();
            successMessage_ = QStringLiteral("Account created! You can now sync your buttons.");
        });
        return;
    }
    run(cloud_.signIn(email, password), [this] { password_->clear(); });
}

}  // namespace quindle
