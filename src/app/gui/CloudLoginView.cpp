#include "app/gui/CloudLoginView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/TaskSpawn.h"
#include "app/gui/Symbols.h"
#include "cloud/CloudSyncService.h"

namespace quindle {

CloudLoginView::CloudLoginView(MainQueue& mainQueue, CloudSyncService& cloud,
                               std::function<void()> onSuccess, QWidget* parent)
    : QWidget(parent), mainQueue_(mainQueue), cloud_(cloud), onSuccess_(std::move(onSuccess)) {
    setObjectName(QStringLiteral("CloudLoginView"));
    setFixedWidth(280);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    auto* header = new QHBoxLayout();
    auto* icon = new QLabel(this);
    icon->setPixmap(symbolIcon("cloud.fill").pixmap(16, 16));
    header->addWidget(icon);
    auto* title = new QLabel(QStringLiteral("Sign in to Cloud"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title);
    header->addStretch();
    layout->addLayout(header);

    auto* fields = new QVBoxLayout();
    fields->setSpacing(12);
    email_ = new QLineEdit(this);
    email_->setObjectName(QStringLiteral("email"));
    email_->setPlaceholderText(QStringLiteral("Email"));
    password_ = new QLineEdit(this);
    password_->setObjectName(QStringLiteral("password"));
    password_->setPlaceholderText(QStringLiteral("Password"));
    password_->setEchoMode(QLineEdit::Password);
    fields->addWidget(email_);
    fields->addWidget(password_);
    layout->addLayout(fields);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("errorMessage"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #dc3545; font-size: 8pt;"));
    layout->addWidget(error_);

    signIn_ = new QPushButton(QStringLiteral("Sign In"), this);
    signIn_->setObjectName(QStringLiteral("signInButton"));
    signIn_->setDefault(true);
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedHeight(8);
    layout->addWidget(signIn_);
    layout->addWidget(spinner_);
    auto* note = new QLabel(QStringLiteral("Your profiles will be synced from Supabase"), this);
    note->setStyleSheet(QStringLiteral("color: palette(mid); font-size: 8pt;"));
    layout->addWidget(note);

    connect(email_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(password_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(signIn_, &QPushButton::clicked, this, [this] { signIn(); });
    connect(password_, &QLineEdit::returnPressed, this, [this] {
        if (signIn_->isEnabled()) {
            signIn();
        }
    });
    refresh();
}

void CloudLoginView::refresh() {
    error_->setText(errorMessage_);
    error_->setVisible(!errorMessage_.isEmpty());
    signIn_->setVisible(!isLoading_);
    spinner_->setVisible(isLoading_);
    signIn_->setEnabled(!email_->text().isEmpty() && !password_->text().isEmpty() && !isLoading_);
}

void CloudLoginView::signIn() {
    isLoading_ = true;
    errorMessage_.clear();
    refresh();
    QPointer<CloudLoginView> self(this);
    spawnTask(mainQueue_,
              cloud_.signIn(email_->text().toStdString(), password_->text().toStdString()),
              [self](std::exception_ptr error) {
                  if (!self) {
                      return;
                  }
                  if (!error) {
                      // Stays loading: the panel closes this view.
                      if (self->onSuccess_) {
                          self->onSuccess_();
                      }
                      return;
                  }
                  self->errorMessage_ = QString::fromStdString(describeError(error));
                  self->isLoading_ = false;
                  self->refresh();
              });
}

}  // namespace quindle
