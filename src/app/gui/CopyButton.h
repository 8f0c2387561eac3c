#pragma once

#include <QPushButton>
#include <functional>

namespace quindle {

/// @brief A button that copies @p text() to the clipboard and says "Copied" on itself for
/// kCopiedFeedbackMs, then shows @p title again.
QPushButton* copyButton(const QString& title, std::function<QString()> text, QWidget* parent);

inline constexpr int kCopiedFeedbackMs = 1500;

}  // namespace quindle
