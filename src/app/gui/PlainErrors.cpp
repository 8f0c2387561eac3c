/*
 * Turns failures into a short sentence for the user plus the raw technical text. plainHttpStatus
 * maps an HTTP status to a sentence. plainError rethrows the stored exception, lets the catch
 * clauses choose a branch by type, and within the tunnel and HTTP transport types picks by the
 * error's code or kind. Anything unrecognised keeps its own message, or, when it is not a
 * std::exception, gets a generic one.
 */
#include "app/gui/PlainErrors.h"

#include <filesystem>

#include "platform/HttpClient.h"
#include "remote/TunnelError.h"

namespace quindle {

// Example: 401 or 403 give the credentials text, 503 the server-problem text; any other code, such
// as 400 or a 3xx, reaches the last line.
QString plainHttpStatus(long status) {
    if (status == 401 || status == 403) {
        return QStringLiteral(
                   "The server refused the credentials (HTTP %1). Check the key or "
                   "the sign-in details.")
            .arg(status);
    }
    if (status == 404) {
        return QStringLiteral("The server does not know this address (HTTP 404).");
    }
    if (status == 429) {
        return QStringLiteral("Too many requests (HTTP 429). Wait a moment and try again.");
    }
    if (status >= 500) {
        return QStringLiteral("The server has a problem of its own (HTTP %1). Try again later.")
            .arg(status);
    }
    return QStringLiteral("The server turned the request down (HTTP %1).").arg(status);
}

PlainError plainError(const std::exception_ptr& error) {
    // A null pointer gives an empty summary and detail.
    if (!error) {
        return {};
    }
    try {
        // filesystem_error derives from std::exception, so its clause has to stand before the
        // std::exception one.
        std::rethrow_exception(error);
    } catch (const HttpTransportError& e) {
        const QString detail = QString::fromStdString(e.what());
        switch (e.kind()) {
            case HttpTransportError::Kind::timedOut:
                return {QStringLiteral("The server took too long to answer. Check the internet "
                                       "connection and try again."),
                        detail};
            case HttpTransportError::Kind::cancelled:
                return {QStringLiteral("Cancelled."), detail};
            // Falls out of the switch to the general "could not reach" text below.
            case HttpTransportError::Kind::other:
                break;
        }
        return {QStringLiteral("Quindle could not reach the server. Check the internet "
                               "connection and try again."),
                detail};
    } catch (const TunnelError& e) {
        const QString detail = QString::fromStdString(e.what());
        switch (e.code()) {
            case TunnelError::Code::checksumMismatch:
                return {QStringLiteral("The downloaded tunnel tool was not the expected file, so "
                                       "it was thrown away."),
                        detail};
            case TunnelError::Code::unsupportedProcessor:
                return {QStringLiteral("There is no tunnel tool for this computer's processor. "
                                       "Install cloudflared from your distribution instead."),
                        detail};
            // downloadFailed, like any code not named, takes the text after the switch.
            case TunnelError::Code::downloadFailed:
                break;
        }
        return {QStringLiteral("The download server did not hand out the tunnel tool. Try "
                               "again later."),
                detail};
    } catch (const std::filesystem::filesystem_error& e) {
        return {QStringLiteral("Quindle could not write the file to disk (is it full or "
                               "read-only?)."),
                QString::fromStdString(e.what())};
    } catch (const std::exception& e) {
        // Our own errors are written for users already.
        return {QString::fromStdString(e.what()), {}};
    } catch (...) {
        // Reached only by a thrown value that is not a std::exception.
        return {QStringLiteral("Something went wrong."), QStringLiteral("Unknown error")};
    }
}

}  // namespace quindle
