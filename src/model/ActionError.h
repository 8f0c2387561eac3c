#pragma once

#include <exception>
#include <string>

namespace quindle {

/// @brief The error raised when an action cannot run (and by the AI generator).
/// description() is the text users and clients see.
class ActionError : public std::exception {
  public:
    enum class Kind { executionFailed, scriptNotFound, commandNotFound, needsNewerVersion };

    static ActionError executionFailed(std::string message) {
        return ActionError(Kind::executionFailed, std::move(message));
    }
    static ActionError scriptNotFound() { return ActionError(Kind::scriptNotFound, {}); }
    static ActionError commandNotFound() { return ActionError(Kind::commandNotFound, {}); }
    /// A tap of an action whose kind this build does not know (ActionType::unknown).
    static ActionError needsNewerVersion() { return ActionError(Kind::needsNewerVersion, {}); }

    Kind kind() const { return kind_; }
    /// The payload of executionFailed; empty for the other kinds.
    const std::string& message() const { return message_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

  private:
    ActionError(Kind kind, std::string message);

    Kind kind_;
    std::string message_;
    std::string description_;
};

}  // namespace quindle
