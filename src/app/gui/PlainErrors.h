#pragma once

#include <QString>
#include <exception>

namespace quindle {

/// @brief A failure told in plain words, with the technical text kept for "Details".
struct PlainError {
    QString summary;
    QString detail;
};

/// @brief @p error as a sentence a user can act on: a network that cannot be reached, a
/// server that took too long, a refused or failed request, a file that did not match. Errors
/// of Quindle's own, written for users already, keep their text.
PlainError plainError(const std::exception_ptr& error);

/// @brief What an HTTP status means to a user ("The server refused the credentials"), for a
/// request that got an answer other than success.
QString plainHttpStatus(long status);

}  // namespace quindle
