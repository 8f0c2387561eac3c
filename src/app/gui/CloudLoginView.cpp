#include "app/gui/CloudLoginView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "app/TaskSpawn.h"
#include "app/gui/Appearance.h"
#include "app/gui/PlainErrors.h"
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
    error_->setStyleSheet(
        QStringLiteral("color: %1; font-size: 8pt;").arg(errorTextColour(palette()).name()));
    layout->addWidget(error_);
    // The technical reason, when there is one, small under the plain one.
    detail_ = new QLabel(this);
    detail_->setObjectName(QStringLiteral("errorDetail"));
    detail_->setWordWrap(true);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detail_->setStyleSheet(QStringLiteral("font-size: 7pt;"));
    makeSecondary(detail_);
    layout->addWidget(detail_);

    signIn_ = new QPushButton(QStringLiteral("Sign In"), this);
    signIn_->setObjectName(QStringLiteral("signInButton"));
    signIn_->setDefault(true);
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedHeight(8);
    layout->addWidget(signIn_);
    layout->addWidget(spinner_);
    auto* note =
        new QLabel(QStringLiteral("Your profiles will be synced from your cloud account"), this);
    note->setStyleSheet(QStringLiteral("font-size: 8pt;"));
    makeSecondary(note);
    layout->addWidget(note);

    connect(email_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(password_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(signIn_, &QPushButton::clicked, this, [this] { signIn(); });
    // Return submits from either field once both are filled; in the address field alone it
    // moves on to the password.
    for (QLineEdit* field : {email_, password_}) {
        connect(field, &QLineEdit::returnPressed, this, [this, field] {
            if (signIn_->isEnabled()) {
                signIn();
            } else if (field == email_) {
                password_->setFocus();
            }
        });
    }
    refresh();
}

bool CloudLoginView::isPlausibleEmail(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(R"(^[^@\s]+@[^@\s.]+(\.[^@\s.]+)+$)"));
    return pattern.match(text.trimmed()).hasMatch();
}

void CloudLoginView::focusFirstField() {
    (email_->text().isEmpty() ? email_ : password_)->setFocus(Qt::OtherFocusReason);
}

void CloudLoginView::refresh() {
    // The address is checked as it is typed, once it could be complete.
    const QString email = email_->text();
    const bool emailOk = isPlausibleEmail(email);
    const QString message =
        !email.isEmpty() && !emailOk && email.contains(QLatin1Char('@')) && errorMessage_.isEmpty()
            ? QStringLiteral("Enter an address like name@example.com")
            : errorMessage_;
    error_->setText(message);
    error_->setVisible(!message.isEmpty());
    detail_->setVisible(!detail_->text().isEmpty() && !errorMessage_.isEmpty());
    signIn_->setVisible(!isLoading_);
    spinner_->setVisible(isLoading_);
    signIn_->setEnabled(emailOk && !password_->text().isEmpty() && !isLoading_);
}

void CloudLoginView::signIn() {
    isLoading_ = true;
    errorMessage_.clear();
    detail_->clear();
    refresh();
    QPointer<CloudLoginView> self(this);
    spawnTask(cloud_.tasks(), mainQueue_,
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
                  const PlainError plain = plainError(error);
                  self->errorMessage_ = plain.summary;
                  self->detail_->setText(plain.detail);
                  self->isLoading_ = false;
                  self->refresh();
              });
}

}  // namespace quindle
