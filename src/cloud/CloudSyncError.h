#pragma once

#include <stdexcept>
#include <string>

namespace quindle {

/// @brief The cloud service's own failures; what() and description() are the user-facing text.
///
/// Other failures of the cloud operations reach callers unchanged: HttpTransportError when a
/// request got no reply, JsonDecodeError when a reply does not decode.
class CloudSyncError : public std::runtime_error {
  public:
    enum class Kind { authError, notConfigured, notAuthenticated, networkError, stopped };

    /// The backend refused an account request; @p message is shown as it is.
    static CloudSyncError authError(std::string message);
    static CloudSyncError notConfigured();
    static CloudSyncError notAuthenticated();
    static CloudSyncError networkError();
    /// The service was closed (Quindle is quitting) while the operation was under way.
    static CloudSyncError stopped();

    Kind kind() const { return kind_; }
    std::string description() const { return what(); }

  private:
    CloudSyncError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}

    Kind kind_;
};

}  // namespace quindle
