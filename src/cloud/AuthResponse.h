#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quindle {

/// @brief The user part of a successful sign-in, sign-up or token renewal reply.
struct AuthUser {
    std::string id;
    std::optional<std::string> email;
};

/// @brief The body of a successful sign-in, sign-up or token renewal reply. Members other than
/// these are ignored.
struct AuthResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    AuthUser user;
};

/// Decodes a success reply; throws JsonDecodeError when it is not one.
AuthResponse decodeAuthResponse(std::string_view body);

/// The reply body as text for the log: itself when it is valid UTF-8, else "No response".
std::string replyBodyText(std::string_view body);

/// The message to show for a refused account request: the first string among the members
/// "error_description", "msg", "message" and "error" of a JSON object body, else @p fallback.
std::string authFailureMessage(std::string_view body, const std::string& fallback);

}  // namespace quindle
